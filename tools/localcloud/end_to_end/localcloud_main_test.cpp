/*
 * Runs the built program as a child process and checks it from outside: it prints LOCALCLOUD lines
 * naming its services' URLs, ending with LOCALCLOUD ready. Each test reads those lines through a
 * pipe, takes the port from them, talks HTTP to that port, then sends SIGTERM and expects exit
 * status 0. Child owns the process and the read end of the pipe; lines_until must run before any
 * request, since the port is known only from the output. A Child still running when it goes out of
 * scope is killed with SIGKILL and reaped. Bad argument lists are checked only by exit status,
 * which must be 2.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// Passed to the child so it inherits the test's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The real binary as a child process, its standard output on a pipe.
class Child {
 public:
  // args is taken by value so data() gives the mutable char* that posix_spawn wants;
  // LOCALCLOUD_BINARY serves as both the path and argv[0].
  explicit Child(std::vector<std::string> args) {
    args.insert(args.begin(), LOCALCLOUD_BINARY);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output and its read end is closed, so
    // only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    EXPECT_EQ(posix_spawn(&pid_, LOCALCLOUD_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent has closed its own write end, so once the child exits and the pipe drains, read
    // returns 0 and lines_until stops.
    out_ = pipe_fds[0];
  }

  ~Child() {
    // pid_ is -1 once wait_exit has reaped the child; otherwise the child is killed and reaped
    // here so no process or zombie outlives the test.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Output lines up to and including one equal to `last`, within `limit`.
  std::vector<std::string> lines_until(const std::string& last, std::chrono::seconds limit) {
    std::vector<std::string> lines;
    std::string pending;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Polls in 100 ms steps so the deadline is checked even while the child prints nothing; a
      // poll timeout or error just loops.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      // End of file, as when the child has exited, or a read error ends the wait with the lines so
      // far.
      if (n <= 0) break;
      // A partial line stays in pending until its newline arrives in a later read.
      pending.append(buffer, n);
      for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
        lines.push_back(pending.substr(0, eol));
        pending.erase(0, eol + 1);
        // Returns at the first line equal to `last`; anything read after it in the same chunk is
        // dropped.
        if (lines.back() == last) return lines;
      }
    }
    // After a timeout or end of file the last line is not `last`, which callers check.
    return lines;
  }

  // The exit status, or -1 when the child is still running after `limit`.
  int wait_exit(std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG keeps the loop from blocking, so the status is checked every 20 ms until the
      // deadline.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Marks the child reaped so the destructor sends no signal.
        pid_ = -1;
        // A death by signal is reported as 128 plus its number, as shells do: SIGKILL (9) gives
        // 137, so it is never mistaken for the 0 or 2 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The port the child serves on, read from its "LOCALCLOUD supabase" line once it is ready; 0 when
// it never got ready.
int port_once_ready(Child& child) {
  auto lines = child.lines_until("LOCALCLOUD ready", std::chrono::seconds(30));
  EXPECT_FALSE(lines.empty());
  if (lines.empty() || lines.back() != "LOCALCLOUD ready") {
    ADD_FAILURE() << "the program did not print LOCALCLOUD ready";
    return 0;
  }
  for (const auto& line : lines) {
    // The prefix is 37 characters; stoi reads only the leading digits, so for a line ending
    // :4321/supabase it returns 4321.
    if (line.starts_with("LOCALCLOUD supabase http://127.0.0.1:"))
      return std::stoi(line.substr(37));
  }
  // Ready but with no supabase line also gives 0.
  return 0;
}

TEST(LocalCloudProgram, PrintsItsUrlsServesHealthAndStopsOnSigterm) {
  // Port 0 lets the program pick the port, which the test then reads from its output.
  Child child({"--port", "0", "--provider-key", "k", "--threads", "2"});
  auto lines = child.lines_until("LOCALCLOUD ready", std::chrono::seconds(30));
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "LOCALCLOUD ready");
  std::map<std::string, std::string> urls;
  for (const auto& line : lines) {
    // Each line is LOCALCLOUD, a service name and a URL; lines with fewer than two spaces, such as
    // LOCALCLOUD ready, are skipped.
    auto first = line.find(' ');
    auto second = line.find(' ', first + 1);
    if (second != std::string::npos)
      urls[line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
  }
  for (const char* service :
       {"hosted", "supabase", "deepgram", "openai", "cartesia", "elevenlabs", "control"}) {
    EXPECT_TRUE(urls.contains(service)) << service;
  }
  const std::string& openai = urls["openai"];
  ASSERT_TRUE(openai.starts_with("http://127.0.0.1:") && openai.ends_with("/openai/v1")) << openai;
  EXPECT_TRUE(urls["deepgram"].starts_with("ws://127.0.0.1:")) << urls["deepgram"];
  int port = std::stoi(openai.substr(17));

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(10));
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  // SIGTERM must make the program end on its own with status 0 within 30 s.
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

// A user signs in at the account service, gets live credentials from the hosted service, and
// those credentials open the language model; the account-service token alone does not.
TEST(LocalCloudProgram, CredentialsFromTheHostedServiceOpenTheProviders) {
  Child child({"--port", "0", "--threads", "2"});
  int port = port_once_ready(child);
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(10));

  auto options = client.Get("/control/accounts/options");
  ASSERT_TRUE(options);
  ASSERT_EQ(options->status, 200) << options->body;
  // The anon key is the apikey header the password sign-in below needs.
  auto anon_key = nlohmann::json::parse(options->body)["anon_key"].get<std::string>();
  ASSERT_FALSE(anon_key.empty());
  // The issuer must carry the port actually chosen, not a fixed one.
  EXPECT_EQ(nlohmann::json::parse(options->body)["issuer"],
            "http://127.0.0.1:" + std::to_string(port) + "/supabase/auth/v1");

  // Created already confirmed, so the password sign-in that follows is accepted.
  auto created = client.Post(
      "/control/accounts/users",
      R"({"email":"ada@example.com","password":"correct horse battery","confirmed":true})",
      "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;

  auto signed_in = client.Post(
      "/supabase/auth/v1/token?grant_type=password", httplib::Headers{{"apikey", anon_key}},
      R"({"email":"ada@example.com","password":"correct horse battery"})", "application/json");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  auto access_token = nlohmann::json::parse(signed_in->body)["access_token"].get<std::string>();

  auto bearer = [](const std::string& token) {
    return httplib::Headers{{"Authorization", "Bearer " + token}};
  };
  auto credentials = client.Post("/hosted/api/ai/live-credentials", bearer(access_token), "{}",
                                 "application/json");
  ASSERT_TRUE(credentials);
  ASSERT_EQ(credentials->status, 200) << credentials->body;
  auto body = nlohmann::json::parse(credentials->body);
  // The live credentials are read whether they are wrapped in a credentials object or sent at the
  // top level.
  auto credentials_object = body.contains("credentials") ? body["credentials"] : body;
  auto openai_key = credentials_object["openaiApiKey"].get<std::string>();

  const std::string request =
      R"({"model":"gpt-4.1-nano","input":"Translate.\n\nNEW_CHUNK:\nhola amigo"})";
  // The same request with each token: the hosted service's OpenAI key is accepted, while the
  // account-service access token gets 401.
  for (const auto& [key, status] : {std::pair{openai_key, 200}, std::pair{access_token, 401}}) {
    auto answer = client.Post("/openai/v1/responses", bearer(key), request, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << answer->body;
  }

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

// Pages of the product may call the account service from their own origin; other pages may not.
TEST(LocalCloudProgram, AnswersPreflightsToTheAccountServiceForTheProductsPagesOnly) {
  Child child({"--port", "0", "--threads", "2"});
  int port = port_once_ready(child);
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(10));
  // Each preflight asks for GET with the apikey and prefer headers, the form a browser sends
  // before such a request.
  auto preflight = [&client](const std::string& origin) {
    return client.Options("/supabase/rest/v1/profiles",
                          {{"Origin", origin},
                           {"Access-Control-Request-Method", "GET"},
                           {"Access-Control-Request-Headers", "apikey, prefer"}});
  };
  auto ours = preflight("talvane://localhost");
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->status, 204);
  // The product's origin is echoed back, as are the requested headers.
  EXPECT_EQ(ours->get_header_value("Access-Control-Allow-Origin"), "talvane://localhost");
  EXPECT_EQ(ours->get_header_value("Access-Control-Allow-Headers"), "apikey, prefer");
  auto theirs = preflight("https://evil.example");
  ASSERT_TRUE(theirs);
  // Any other origin is refused with 403 and no allow-origin header.
  EXPECT_EQ(theirs->status, 403);
  EXPECT_FALSE(theirs->has_header("Access-Control-Allow-Origin"));

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

// The web site's sign-in pages hand tokens to the backend the control API names, quoted as a
// script string; nothing but an http(s) address is taken.
TEST(LocalCloudProgram, SiteSignInPagesHandTokensToTheNamedBackend) {
  Child child({"--port", "0", "--threads", "2"});
  int port = port_once_ready(child);
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(10));
  auto page = client.Get("/site/auth/callback/?flow=google");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // Before any change, the page quotes the default backend as a script string joined to the
  // callback path.
  EXPECT_NE(page->body.find(R"("http://127.0.0.1:8790" + "/api/auth/external-callback")"),
            std::string::npos);
  // The chosen backend stays set in this child, so later sign-in pages quote it.
  auto set = client.Post("/control/site/options", R"({"desktop_api_url": "http://127.0.0.1:4711"})",
                         "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_NE(client.Get("/site/auth/reset/")->body.find(R"("http://127.0.0.1:4711")"),
            std::string::npos);
  // An address that is not http(s) is refused with 400.
  auto refused =
      client.Post("/control/site/options", R"json({"desktop_api_url": "javascript:alert(1)"})json",
                  "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  auto other = client.Get("/site/support/");
  ASSERT_TRUE(other);
  // Pages other than the sign-in ones carry no callback at all.
  EXPECT_EQ(other->body.find("external-callback"), std::string::npos);

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

// --offline: the printed user signs in, gets live credentials, and has a ready personal voice;
// the local engines answer (here the translator, the quickest to ask).
TEST(LocalCloudProgram, OfflineStartsTheLocalEnginesWithAReadyUser) {
  Child child({"--port", "0", "--threads", "2", "--offline"});
  // Sixty seconds rather than thirty, as --offline also starts the local engines before printing
  // ready.
  auto lines = child.lines_until("LOCALCLOUD ready", std::chrono::seconds(60));
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "LOCALCLOUD ready");
  int port = 0;
  std::string email, password;
  for (const auto& line : lines) {
    if (line.starts_with("LOCALCLOUD supabase http://127.0.0.1:"))
      port = std::stoi(line.substr(37));
    const std::string user = "LOCALCLOUD offline user ";
    // The user line gives the email as its first word after the prefix and the password as its
    // last word.
    if (line.starts_with(user)) {
      auto rest = line.substr(user.size());
      email = rest.substr(0, rest.find(' '));
      password = rest.substr(rest.rfind(' ') + 1);
    }
  }
  ASSERT_GT(port, 0);
  ASSERT_FALSE(email.empty());
  ASSERT_GE(password.size(), 16u);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(10));
  auto anon_key = nlohmann::json::parse(client.Get("/control/accounts/options")->body)["anon_key"]
                      .get<std::string>();
  auto signed_in = client.Post(
      "/supabase/auth/v1/token?grant_type=password", httplib::Headers{{"apikey", anon_key}},
      nlohmann::json{{"email", email}, {"password", password}}.dump(), "application/json");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  auto session = nlohmann::json::parse(signed_in->body);
  const std::string token = session["access_token"];
  const std::string user_id = session["user"]["id"];
  // Reused for the profile read and the credentials request.
  auto bearer = httplib::Headers{{"Authorization", "Bearer " + token}, {"apikey", anon_key}};

  auto profile =
      client.Get(("/supabase/rest/v1/profiles?select=*&id=eq." + user_id).c_str(), bearer);
  ASSERT_TRUE(profile);
  ASSERT_EQ(profile->status, 200) << profile->body;
  auto rows = nlohmann::json::parse(profile->body);
  ASSERT_EQ(rows.size(), 1u) << profile->body;
  // The offline user must start with a personal voice already ready and enabled, with a voice id
  // given as a string.
  EXPECT_EQ(rows[0]["custom_voice_status"], "ready");
  EXPECT_EQ(rows[0]["custom_voice_enabled"], true);
  EXPECT_TRUE(rows[0]["elevenlabs_voice_id"].is_string());

  auto credentials =
      client.Post("/hosted/api/ai/live-credentials", bearer, "{}", "application/json");
  ASSERT_TRUE(credentials);
  ASSERT_EQ(credentials->status, 200) << credentials->body;
  auto body = nlohmann::json::parse(credentials->body);
  auto live = body.contains("credentials") ? body["credentials"] : body;
  // The prompt names English into Spanish, so hello must come back as hola.
  auto answer = client.Post(
      "/openai/v1/responses",
      {{"Authorization", "Bearer " + live["openaiApiKey"].get<std::string>()}},
      R"({"model":"m","input":"You are a live simultaneous interpreter from English into Spanish.\n\nNEW_CHUNK:\nhello"})",
      "application/json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(nlohmann::json::parse(answer->body)["output"][0]["content"][0]["text"], "hola");

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

TEST(LocalCloudProgram, RefusesBadArgumentsWithUsage) {
  // Each list must make the program exit with status 2: no arguments, a missing or non-numeric
  // port, a port of 70000, zero threads, an empty key, an unknown flag, an unknown recogniser and
  // a synthesiser flag without a value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--port"},
      {"--port", "http"},
      {"--port", "70000"},
      {"--port", "0", "--threads", "0"},
      {"--port", "0", "--provider-key", ""},
      {"--port", "0", "--frobnicate", "1"},
      {"--port", "0", "--recogniser", "whisper"},
      {"--port", "0", "--synthesiser"},
  };
  for (const auto& args : cases) {
    Child child(args);
    // wait_exit reaps a child that exits, so the destructor only kills one still running after 30
    // s.
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 2) << ::testing::PrintToString(args);
  }
}

}  // namespace
