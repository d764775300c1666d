/*
 * Runs HttpClient against a local TestServer whose routes SetUp installs: /echo reflects method,
 * X-Test, Content-Type and body; /status/N answers with status N; /port reports the client's
 * source port; /stall holds its reply until release_ opens; /upload keeps the multipart data. The
 * /port and /stall handlers count in hits_, which tests compare to show that nothing was sent.
 * Requests come from bounded() so a fault fails within seconds instead of hanging. TearDown opens
 * release_ so stalled handlers can return before the server stops.
 */
#include "backend/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/net/test_server.h"

namespace talvane::net {
namespace {

using std::chrono::milliseconds;
using testing::closed_port;
using testing::Gate;
using testing::TestServer;

// Every request of these tests is bounded, so a fault shows as a failure, not a hang.
HttpRequest bounded(Method method, std::string url) {
  HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  // Five seconds to connect and twenty in all; tests that expect a timeout lower `timeout`
  // themselves.
  request.connect_timeout = milliseconds(5'000);
  request.timeout = milliseconds(20'000);
  return request;
}

std::string describe(const Result<HttpResponse>& result) {
  // Turns a result into text for assertion messages, so a failed ASSERT shows the status or the
  // error sentence.
  return result ? "status " + std::to_string(result->status) : "error: " + result.error();
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Reply", "yes");
      // Fields are joined with '|', so an absent header or body shows as an empty field: a GET
      // with no headers and no body echoes "GET|||".
      res.set_content(req.method + "|" + req.get_header_value("X-Test") + "|" +
                          req.get_header_value("Content-Type") + "|" + req.body,
                      "text/plain");
    };
    auto& routes = server_.routes();
    routes.Get("/echo", echo).Post("/echo", echo).Put("/echo", echo).Patch("/echo", echo);
    routes.Delete("/echo", echo);
    const auto status = [](const httplib::Request& req, httplib::Response& res) {
      // matches[1] holds the digits captured by the route pattern, so /status/404 answers 404.
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    };
    routes.Get(R"(/status/(\d+))", status).Post(R"(/status/(\d+))", status);
    routes.Get("/port", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      // Two requests that get the same reply here came over one connection.
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      // The second request to arrive opens both_stalled_, telling a test that both are inside the
      // server; the 15-second wait bounds a handler whose release never comes.
      if (++stalled_ == 2) both_stalled_.open();
      release_.wait(std::chrono::seconds(15));
      res.set_content("late", "text/plain");
    });
    routes.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      // Ordered before the test reads it only through the socket, which the thread sanitizer
      // cannot see; the lock makes the order explicit.
      std::lock_guard lock(uploaded_mutex_);
      uploaded_ = req.files;
      res.set_content("stored", "text/plain");
    });
    server_.start();
  }

  void TearDown() override { release_.open(); }

  // Handlers run on server threads while the test thread reads these counters, hence atomics.
  std::atomic<int> hits_{0};
  std::atomic<int> stalled_{0};
  Gate both_stalled_;
  Gate release_;
  std::mutex uploaded_mutex_;
  httplib::MultipartFormDataMap uploaded_;

  httplib::MultipartFormDataMap uploaded() {
    std::lock_guard lock(uploaded_mutex_);
    return uploaded_;
  }

  // Declared last, so it stops, and its handlers end, before what they use goes away.
  TestServer server_;
};

TEST_F(HttpClientTest, RoundTripsMethodsHeadersBodiesAndStatuses) {
  struct Case {
    Method method;
    std::string path;
    std::string body;
    Headers headers;
    long status;
    std::string reply;
  };
  const Headers json = {{"X-Test", "a b"}, {"Content-Type", "application/json"}};
  const std::vector<Case> cases = {
      {Method::kGet, "/echo", "", {{"X-Test", "get"}}, 200, "GET|get||"},
      // A body must not turn a GET into a POST (the test server does not read GET bodies).
      {Method::kGet, "/echo", "query", {{"X-Test", "g"}}, 200, "GET|g||"},
      {Method::kPost, "/echo", R"({"k":1})", json, 200, R"(POST|a b|application/json|{"k":1})"},
      // No body and no type given: the server sees neither, not a URL-encoded form.
      {Method::kPost, "/echo", "", {}, 200, "POST|||"},
      {Method::kPut, "/echo", "put body", json, 200, "PUT|a b|application/json|put body"},
      {Method::kPatch, "/echo", "patch body", json, 200, "PATCH|a b|application/json|patch body"},
      {Method::kDelete, "/echo", "", {{"x-test", "lower case"}}, 200, "DELETE|lower case||"},
      {Method::kGet, "/status/404", "", {}, 404, "status body"},
      {Method::kPost, "/status/500", "x", {}, 500, "status body"},
  };
  const HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.reply);
    // bounded() supplies the timeouts; body and headers come from the case.
    HttpRequest request = bounded(c.method, server_.url(c.path));
    request.body = c.body;
    request.headers = c.headers;
    const Result<HttpResponse> response = client.send(request);
    // ASSERT ends the test before response-> is read from an error result.
    ASSERT_TRUE(response.ok()) << describe(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.reply);
    if (c.path == "/echo") {
      // Header lookup ignores case; the server sent "X-Reply".
      EXPECT_EQ(response->header("x-reply"), "yes");
      EXPECT_EQ(response->header("X-REPLY"), "yes");
    }
    EXPECT_EQ(response->header("X-Missing"), std::nullopt);
  }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAskedAndKeepsTheFinalHeaders) {
  server_.routes().Get(
      "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
  const HttpClient client;
  HttpRequest request = bounded(Method::kGet, server_.url("/moved"));
  // bounded() leaves follow_redirects unset, so the 302 itself comes back with its Location.
  const Result<HttpResponse> stopped = client.send(request);
  ASSERT_TRUE(stopped.ok()) << describe(stopped);
  EXPECT_EQ(stopped->status, 302);
  EXPECT_EQ(stopped->header("Location"), "/echo");

  request.follow_redirects = true;
  const Result<HttpResponse> followed = client.send(request);
  ASSERT_TRUE(followed.ok()) << describe(followed);
  EXPECT_EQ(followed->status, 200);
  // The redirected request is a GET without the original headers, so the echo is "GET|||".
  EXPECT_EQ(followed->body, "GET|||");
  // on_header clears the collected headers at each new status line, so only the final response's
  // headers remain and the 302's Location is gone.
  EXPECT_EQ(followed->header("Location"), std::nullopt);
  EXPECT_EQ(followed->header("X-Reply"), "yes");
}

TEST_F(HttpClientTest, RefusesMalformedRequestsWithoutSendingThem) {
  struct Case {
    std::string url;
    Headers headers;
    bool with_parts;
    std::string error;
  };
  // Each case fails in parse_target, is_valid_header or set_body, before any transfer starts.
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1/file", {}, false, "Unsupported URL scheme; use http or https"},
      {"no scheme or host", {}, false, "Invalid request URL"},
      {server_.url("/port"), {{"X-Test", "a\r\nX-Injected: 1"}}, false, "Invalid request header"},
      {server_.url("/port"), {{"Bad:Name", "v"}}, false, "Invalid request header"},
      {server_.url("/port"), {}, true, "A request cannot have both a body and multipart parts"},
  };
  const HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest request = bounded(Method::kPost, c.url);
    request.headers = c.headers;
    if (c.with_parts) {
      // A body and parts together, which set_body refuses.
      request.body = "body";
      request.parts = {MultipartPart::field("f", "v")};
    }
    const Result<HttpResponse> response = client.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), c.error);
  }
  // Neither /port nor any other counted route ran, so no case reached the server.
  EXPECT_EQ(hits_, 0);
}

TEST_F(HttpClientTest, TransportFailuresAreErrorValuesThatHideSecrets) {
  struct Case {
    std::string name;
    std::string url;
    milliseconds timeout;
    std::string error;
  };
  // The case expects "Could not connect", so nothing may accept connections on this port.
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port());
  const std::vector<Case> cases = {
      {"refused", "http://user:sekrit@" + refused + "/path-sekrit?key=sekrit", milliseconds(5'000),
       "Could not connect to 127.0.0.1"},
      {"timeout", server_.url("/stall?key=sekrit"), milliseconds(300),
       "Request to 127.0.0.1 timed out"},
  };
  const HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = bounded(Method::kGet, c.url);
    // 300 ms is far shorter than /stall's hold, so that case ends in a libcurl timeout.
    request.timeout = c.timeout;
    // The header value, user info, path and query all carry the marker, yet the expected sentences
    // name only the host.
    request.headers = {{"Authorization", "Bearer sekrit"}};
    const Result<HttpResponse> response = client.send(request);
    ASSERT_FALSE(response.ok()) << describe(response);
    EXPECT_EQ(response.error(), c.error);
  }
}

TEST_F(HttpClientTest, StreamsChunksAsTheyArriveAndStopsWhenTheSinkSaysSo) {
  Gate first_seen;
  server_.routes().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("audio/raw", [&](size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      // The second piece goes out only once the client has the first, so they cannot merge.
      first_seen.wait();
      sink.write("second", 6);
      sink.done();
      return true;
    });
  });
  server_.routes().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("audio/raw", [](size_t offset, httplib::DataSink& sink) {
      if (offset > 50'000'000) return false;  // a client that never stops
      std::this_thread::sleep_for(milliseconds(1));
      return sink.write(std::string(1000, 'x').data(), 1000);
    });
  });
  const HttpClient client;

  std::vector<std::string> chunks;
  HttpRequest request = bounded(Method::kGet, server_.url("/stream"));
  // With on_body set, on_write hands each chunk to this callback instead of appending it to the
  // response body.
  request.on_body = [&](const HttpResponse& head, std::string_view chunk) {
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "audio/raw");
    chunks.emplace_back(chunk);
    first_seen.open();
    return true;
  };
  const Result<HttpResponse> streamed = client.send(request);
  ASSERT_TRUE(streamed.ok()) << describe(streamed);
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(streamed->body, "");
  // The gate keeps the two pieces apart, but libcurl may split them further, so only the joined
  // text is compared.
  ASSERT_GE(chunks.size(), 2U);
  std::string joined;
  for (const auto& chunk : chunks) joined += chunk;
  EXPECT_EQ(joined, "firstsecond");

  int calls = 0;
  request.url = server_.url("/endless");
  // True for the first two chunks and false on the third; on_write then returns
  // CURL_WRITEFUNC_ERROR and send reports kAbortedError.
  request.on_body = [&](const HttpResponse&, std::string_view) { return ++calls < 3; };
  const Result<HttpResponse> aborted = client.send(request);
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(aborted.error(), kAbortedError);
  EXPECT_EQ(calls, 3);

  // An exception from the sink reaches the caller after the transfer is closed.
  request.on_body = [](const HttpResponse&, std::string_view) -> bool {
    throw std::runtime_error("sink failed");
  };
  // run stores the exception, removes the handle, then rethrows it, so it reaches the caller of
  // send instead of becoming an error value.
  EXPECT_THROW((void)client.send(request), std::runtime_error);
}

TEST_F(HttpClientTest, HandsOverTheHeadBeforeAnyOfTheBodyIsSent) {
  Gate head_seen;
  server_.routes().Get("/late-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Kind", "late");
    res.set_chunked_content_provider("audio/raw", [&](size_t, httplib::DataSink& sink) {
      // The body waits for the client to have the head: a head handed over only with the first
      // body bytes would never come.
      if (!head_seen.wait(std::chrono::seconds(5))) return false;
      sink.write("body", 4);
      sink.done();
      return true;
    });
  });
  const HttpClient client;
  std::vector<std::string> seen;
  HttpRequest request = bounded(Method::kGet, server_.url("/late-body"));
  // on_headers runs at the blank line ending the head, before any body byte, which lets the body's
  // wait above finish.
  request.on_headers = [&](const HttpResponse& head) {
    seen.push_back("head " + std::to_string(head.status) + " " +
                   head.header("X-Kind").value_or("?"));
    head_seen.open();
    return true;
  };
  request.on_body = [&](const HttpResponse&, std::string_view chunk) {
    seen.push_back("body " + std::string(chunk));
    return true;
  };
  const Result<HttpResponse> streamed = client.send(request);
  ASSERT_TRUE(streamed.ok()) << describe(streamed);
  // The head is reported once, before the single body chunk.
  EXPECT_EQ(seen, (std::vector<std::string>{"head 200 late", "body body"}));

  // An error status has a head too; refusing it ends the exchange before its body.
  seen.clear();
  request.url = server_.url("/status/503");
  request.on_headers = [&](const HttpResponse& head) {
    seen.push_back("head " + std::to_string(head.status));
    // Returning false makes headers_ended stop the transfer, so on_body never runs and send
    // returns kAbortedError.
    return false;
  };
  const Result<HttpResponse> refused = client.send(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kAbortedError);
  EXPECT_EQ(seen, (std::vector<std::string>{"head 503"}));
}

TEST_F(HttpClientTest, CancelFromAnotherThreadEndsEveryRequestOnTheToken) {
  const HttpClient client;
  const CancelToken token;
  const auto stalled_get = [&] {
    // Both requests share one token, so a single cancel() reaches both multi handles through their
    // registered wake-ups.
    return client.send(bounded(Method::kGet, server_.url("/stall")), token);
  };
  auto first = std::async(std::launch::async, stalled_get);
  auto second = std::async(std::launch::async, stalled_get);
  // Both requests are in flight, each blocked waiting for response bytes.
  ASSERT_TRUE(both_stalled_.wait());
  token.cancel();
  for (auto* pending : {&first, &second}) {
    // Ten seconds is shorter than /stall's 15-second hold and the 20-second request timeout, so a
    // ready future means the cancel ended the request.
    ASSERT_EQ(pending->wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Result<HttpResponse> response = pending->get();
    ASSERT_FALSE(response.ok()) << describe(response);
    EXPECT_EQ(response.error(), kCancelledError);
  }

  // A token that is already cancelled stops the request before it is sent.
  const int hits_before = hits_;
  const Result<HttpResponse> late = client.send(bounded(Method::kGet, server_.url("/port")), token);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kCancelledError);
  // send checks the token before parsing the URL, so the /port handler never ran.
  EXPECT_EQ(hits_, hits_before);
}

TEST_F(HttpClientTest, MultipartUploadCarriesFieldsAndFiles) {
  // The explicit length keeps the embedded zero byte, which a C-string copy would cut short.
  const std::string audio("RIFF\0\x01\x02\xff wav bytes", 17);
  HttpRequest request = bounded(Method::kPost, server_.url("/upload"));
  request.headers = {{"Authorization", "Bearer token"}};
  request.parts = {
      MultipartPart::file("audio", "sample.wav", audio, "audio/wav"),
      MultipartPart::field("language", "English"),
  };
  const Result<HttpResponse> response = HttpClient().send(request);
  ASSERT_TRUE(response.ok()) << describe(response);
  EXPECT_EQ(response->body, "stored");

  // Read under the same lock the handler held while storing the files.
  const httplib::MultipartFormDataMap uploaded = this->uploaded();
  ASSERT_EQ(uploaded.count("audio"), 1U);
  const httplib::MultipartFormData& file = uploaded.find("audio")->second;
  EXPECT_EQ(file.filename, "sample.wav");
  EXPECT_EQ(file.content_type, "audio/wav");
  EXPECT_EQ(file.content, audio);
  ASSERT_EQ(uploaded.count("language"), 1U);
  const httplib::MultipartFormData& field = uploaded.find("language")->second;
  EXPECT_EQ(field.content, "English");
  // A plain field carries no file name.
  EXPECT_EQ(field.filename, "");
}

TEST_F(HttpClientTest, ClientsSharingAPoolReuseOneConnection) {
  HttpClientOptions options;
  // Both clients hold the same pool, so the second request can take the connection the first one
  // left idle.
  options.pool = std::make_shared<ConnectionPool>();
  const HttpClient first(options);
  const HttpClient second(options);
  const Result<HttpResponse> a = first.send(bounded(Method::kGet, server_.url("/port")));
  const Result<HttpResponse> b = second.send(bounded(Method::kGet, server_.url("/port")));
  ASSERT_TRUE(a.ok()) << describe(a);
  ASSERT_TRUE(b.ok()) << describe(b);
  // Equal source ports mean both replies travelled over one connection.
  EXPECT_EQ(a->body, b->body) << "the second request came from another client port";
}

TEST_F(HttpClientTest, ManyThreadsShareOnePool) {
  HttpClientOptions options;
  options.pool = std::make_shared<ConnectionPool>();
  const HttpClient client(options);
  constexpr int kThreads = 8;
  // Eight threads of 25 requests give 200 exchanges, each expected to succeed.
  constexpr int kRequestsEach = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        HttpRequest request = bounded(Method::kPost, server_.url("/echo"));
        request.body = std::to_string(t) + "/" + std::to_string(i);
        const Result<HttpResponse> response = client.send(request);
        // Each body is unique, so a reply crossed between threads would fail this match.
        if (response && response->body == "POST|||" + request.body) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, kThreads * kRequestsEach);
}

}  // namespace
}  // namespace talvane::net
