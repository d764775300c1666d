// The websocket client against a loopback wss:// server whose certificate the test makes: trusted
// through the service's own trust settings it connects; with a certificate nobody vouches for it
// is refused. Verification stays on in every case.
#include "backend/net/websocket_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/certs/talvane_certs.h"
#include "backend/net/test_certificate.h"

namespace talvane::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using testing::TestCertificate;

// Accepts one secure websocket connection, greets with "hello", answers one message with
// "echo: " and the message, then closes normally.
class SecureEchoServer {
 public:
  // Binds port 0 on loopback and starts serve() on its own thread before returning. port() is
  // ready at once, and listen() queues connections even before accept runs.
  explicit SecureEchoServer(const TestCertificate& certificate)
      : tls_(asio::ssl::context::tls_server), acceptor_(io_) {
    const std::string cert = certificate.pem();
    const std::string key = certificate.key_pem();
    tls_.use_certificate(asio::buffer(cert), asio::ssl::context::pem);
    tls_.use_private_key(asio::buffer(key), asio::ssl::context::pem);
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // Closing the acceptor makes a blocked accept fail, so serve() returns and the join finishes
  // even if no client connected.
  ~SecureEchoServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    boost::system::error_code ec;
    asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    // Synchronous steps in order: TLS handshake, upgrade, greeting, one read, echo, close. Any
    // failure ends the session quietly, which is what happens when the client rejects the
    // certificate.
    websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>> ws(std::move(socket), tls_);
    ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    ws.accept(ec);
    if (ec) return;
    ws.text(true);
    ws.write(asio::buffer(std::string("hello")), ec);
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) return;
    ws.write(asio::buffer("echo: " + beast::buffers_to_string(buffer.data())), ec);
    // Close code 1000, which the client's read reports as closed_by_peer with that code.
    ws.close(websocket::close_code::normal, ec);
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
};

struct Exchange {
  std::string error;
  std::vector<std::string> received;
  WebsocketEnd end;
};

// Connects to the server with the service's trust settings, sends one message and reads until
// the connection ends.
Exchange talk_to(int port) {
  Exchange result;
  asio::io_context io;
  // The service's default SSL context, so what it accepts comes from the SSL_CERT_FILE that the
  // fixture sets.
  asio::ssl::context tls = certs::default_ssl_context();
  WebsocketClient client(io.get_executor(), tls);
  auto run = [&]() -> asio::awaitable<void> {
    auto url = parse_websocket_url("wss://127.0.0.1:" + std::to_string(port) + "/v1/listen?a=1");
    Status connected = co_await client.connect(*url, {}, std::chrono::seconds(5));
    if (!connected) {
      result.error = connected.error();
      co_return;
    }
    Status sent = co_await client.write(true, "ping");
    // A failed write is recorded, but reading still goes on to collect what the server sent.
    if (!sent) result.error = sent.error();
    // Loops until read returns an error. That covers both the peer's close (end.closed_by_peer)
    // and a broken connection (end.error).
    for (;;) {
      Result<WebsocketMessage> message = co_await client.read(result.end);
      if (!message) break;
      result.received.push_back(message->data);
    }
    co_await client.close();
  };
  // The coroutine runs detached on io. run_for caps the whole exchange at 20 seconds, so a hang
  // returns partial results instead of blocking the test.
  asio::co_spawn(io, run(), asio::detached);
  io.run_for(std::chrono::seconds(20));
  return result;
}

class WebsocketTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps parallel test processes from sharing one CA file.
    folder_ =
        std::filesystem::temp_directory_path() / ("talvane_ws_tls_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    ca_file_ = folder_ / "ca.pem";
    std::ofstream(ca_file_) << trusted_.pem();
    // The service's trust settings: SSL_CERT_FILE names the bundle to trust.
    const char* old = getenv("SSL_CERT_FILE");
    if (old) saved_ = old;
    setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    std::filesystem::remove_all(folder_);
  }

  TestCertificate trusted_;
  std::filesystem::path folder_;
  std::filesystem::path ca_file_;
  std::optional<std::string> saved_;
};

TEST_F(WebsocketTlsTest, TrustedCertificateConnectsAndTalks) {
  // The server presents the certificate that is written in the CA file, so verification succeeds.
  SecureEchoServer server(trusted_);
  Exchange exchange = talk_to(server.port());
  EXPECT_EQ(exchange.error, "");
  // Both messages arrive before the close, and the close frame's code lands in end rather than in
  // error.
  EXPECT_EQ(exchange.received, (std::vector<std::string>{"hello", "echo: ping"}));
  EXPECT_TRUE(exchange.end.closed_by_peer);
  EXPECT_EQ(exchange.end.close_code, 1000);
}

TEST_F(WebsocketTlsTest, UntrustedCertificateIsRefused) {
  // A fresh certificate with its own key, absent from the CA file, so verification fails in the
  // TLS handshake.
  TestCertificate stranger;
  SecureEchoServer server(stranger);
  Exchange exchange = talk_to(server.port());
  // The connect error names only the host, and nothing is read afterwards.
  EXPECT_TRUE(exchange.error.starts_with("Secure connection to 127.0.0.1 failed: "))
      << exchange.error;
  EXPECT_TRUE(exchange.received.empty());
}

TEST(WebsocketUrlTest, SplitsAddressesAndKeepsPlainTextOnLoopback) {
  struct Case {
    std::string url;
    bool ok;
    bool secure;
    std::string host, port, target;
  };
  // In these cases wss defaults to 443 and ws to 80, an empty path becomes /, and bracketed IPv6
  // hosts lose their brackets. Plain ws is accepted only for loopback names and addresses. Other
  // schemes, user info, bad ports and empty hosts are rejected.
  const std::vector<Case> cases = {
      {"wss://api.deepgram.com", true, true, "api.deepgram.com", "443", "/"},
      {"wss://api.deepgram.com/v1/listen?x=1", true, true, "api.deepgram.com", "443",
       "/v1/listen?x=1"},
      {"ws://127.0.0.1:8791/deepgram/v1/listen", true, false, "127.0.0.1", "8791",
       "/deepgram/v1/listen"},
      {"ws://localhost/x", true, false, "localhost", "80", "/x"},
      {"ws://[::1]:9/x", true, false, "::1", "9", "/x"},
      {"ws://127.8.9.10?q", true, false, "127.8.9.10", "80", "/?q"},
      {"ws://api.deepgram.com/v1/listen", false, false, "", "", ""},
      {"ws://10.0.0.1/v1/listen", false, false, "", "", ""},
      {"https://api.deepgram.com", false, false, "", "", ""},
      {"wss://user:pw@api.deepgram.com", false, false, "", "", ""},
      {"wss://host:80x", false, false, "", "", ""},
      {"wss:///path", false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_websocket_url(c.url);
    ASSERT_EQ(parsed.ok(), c.ok);
    // Rejected URLs have no fields to compare.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->secure, c.secure);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->target, c.target);
  }
}

}  // namespace
}  // namespace talvane::net
