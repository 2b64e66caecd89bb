// End-to-end tests of `tessellor studio`: the real server started in a workspace, asked
// through loopback sockets with requests written byte by byte (so nothing normalises them on
// the way), its previews compared with a run's stills, its Save read back, and its page
// driven in Chromium.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.hpp"
#include "support/iteration_fixture.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using test_support::TempWorkspace;

// The studio running in a workspace: started at construction, its URL read from its first
// line; stopped with SIGTERM by Stop() or at destruction.
class Studio {
 public:
  // `extra` goes after the word "studio" on the command line. A start that fails is not reported
  // here: port_ stays 0, so a test must assert started() before it sends anything, and
  // first_line() holds what the program printed instead.
  explicit Studio(const TempWorkspace& ws, const std::vector<std::string>& extra = {}) {
    int out[2], err[2];
    // With no pipes there is no child: pid_ stays -1 and port_ stays 0, so started() is false and
    // Stop() has nothing to do.
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      // In the child, _exit leaves at once, without running the test process's own exit handlers
      // or flushing its buffers a second time. 127 is the status a shell gives for a command it
      // could not run.
      if (::chdir(ws.dir().c_str()) != 0) ::_exit(127);
      std::vector<std::string> args = {test_support::ProgramUnderTest(), "studio"};
      args.insert(args.end(), extra.begin(), extra.end());
      // argv points into the strings of `args`, so `args` must be complete before this loop and
      // stay alive until execv.
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::setenv("NO_COLOR", "1", 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps only the read ends. With its own copies of the write ends closed, a child
    // that dies gives end of output here instead of a wait for more.
    out_ = out[0];
    err_ = err[0];
    // The URL line, or end of output when the studio did not start.
    std::string line;
    // One byte at a time, so that nothing after the newline is taken from the pipe.
    char c = 0;
    while (WaitReadable(out_) && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    first_line_ = line;
    const size_t at = line.find("http://");
    const size_t end = line.find("/?token=");
    if (at == std::string::npos || end == std::string::npos) return;
    host_ = line.substr(at + 7, end - at - 7);
    ip_ = host_.substr(0, host_.rfind(':'));
    port_ = std::stoi(host_.substr(host_.rfind(':') + 1));
    token_ = line.substr(end + 8);
  }
  // Harmless after an explicit Stop(), which leaves pid_ at -1.
  ~Studio() { Stop(); }

  // `signal`, then the exit status (-1 when it had to be killed) and standard error.
  int Stop(int signal = SIGTERM) {
    // Makes a second call return the first one's status. It also keeps kill() from being given -1,
    // which would signal every process the user may signal.
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, signal);
    int status = 0;
    // Up to 600 waits of 50 ms, about 30 seconds, for an orderly end. The loop stops as soon as
    // waitpid reaps the child and fills in `status`.
    for (int i = 0; i < 600 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Returns 0 only when the child is still running. If the loop has reaped it already, this call
    // fails with -1 and leaves `status` as it was, so the kill is skipped.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // A child ended by any signal, not only by the SIGKILL above, gives -1, so a test expecting 0
    // also catches a crash.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char buffer[4096];
    // Standard error is collected only here, after the child has ended, so err() is empty until
    // Stop() has run.
    ssize_t got = 0;
    while ((got = ::read(err_, buffer, sizeof buffer)) > 0) err_text_.append(buffer, got);
    ::close(out_);
    ::close(err_);
    pid_ = -1;
    return exit_code_;
  }

  // The port is parsed only from a complete URL line, so a value above 0 means that the studio
  // announced where it listens.
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& first_line() const { return first_line_; }
  const std::string& err() const { return err_text_; }
  // The address and port the URL names.
  const std::string& Host() const { return host_; }
  const std::string& ip() const { return ip_; }
  std::string Url() const { return "http://" + Host() + "/?token=" + token_; }

 private:
  static bool WaitReadable(int fd) {
    // Waits up to 60 seconds for each byte. A closed pipe also makes poll return 1; the read that
    // follows then gets 0 bytes and ends the constructor's loop, so a studio that exits early does
    // not cost the full wait.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 60000) == 1;
  }
  // Above 0 only while there is a child that Stop() has not yet reaped.
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int port_ = 0;
  int exit_code_ = -1;
  std::string host_, ip_, token_, first_line_, err_text_;
};

// `status` stays 0 when no connection was made or no complete header block came back, so a
// comparison with any real HTTP status fails.
struct Response {
  int status = 0;
  std::string headers;
  std::string body;
};

// Sends `request` as it stands over a fresh loopback connection and reads the answer to the
// end (every request asks to close the connection).
Response Send(const Studio& studio, const std::string& request) {
  Response response;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A server that accepts but never answers makes recv fail after 60 seconds, which ends the read
  // loop instead of hanging the test.
  timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The URL's own address and port are used, whatever the request says in its Host header. That
  // lets a test reach the server while naming another host.
  address.sin_port = htons(static_cast<uint16_t>(studio.port()));
  ::inet_pton(AF_INET, studio.ip().c_str(), &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return response;
  }
  size_t sent = 0;
  // send may take only part of a large request, so it is repeated from where it stopped.
  // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a SIGPIPE
  // that would end the test program.
  while (sent < request.size()) {
    const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // Leaves the loop but still reads: a server may refuse an oversized body before it has taken
    // all of it, and its answer is what the test wants.
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
  std::string raw;
  char buffer[16384];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, got);
  ::close(fd);
  // The first empty line parts headers from body. The body is kept as raw bytes, including zeros,
  // which the comparisons of pictures rely on.
  const size_t end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long, with the status at positions 9 to 11. Anything shorter
  // has no status to parse.
  if (raw.size() < 12 || end == std::string::npos) return response;
  response.status = std::stoi(raw.substr(9, 3));
  response.headers = raw.substr(0, end);
  response.body = raw.substr(end + 4);
  return response;
}

// `host` is a parameter, not taken from the studio, so that a test can send a Host that does not
// match.
std::string GetRequest(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

// `target` must already carry the token; nothing is added here.
Response Get(const Studio& studio, const std::string& target) {
  return Send(studio, GetRequest(target, studio.Host()));
}

// Only builds the text; Send() delivers it. Each line in `extra_headers` must end with its own
// "\r\n", as it is put straight before the Connection header.
std::string Post(const Studio& studio, const std::string& target, const std::string& body,
                 const std::string& extra_headers = "",
                 const std::string& type = "application/json") {
  return "POST " + target + " HTTP/1.1\r\nHost: " + studio.Host() + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
         "Connection: close\r\n\r\n" + body;
}

// The iteration fixture's four layers, a file outside the layers and a link to it inside.
void MakeStudioWorkspace(const TempWorkspace& ws) {
  test_support::MakeWorkspace(ws);
  // The link made next is resolved from its own folder, layers/back, so "../../secret.txt" is this
  // file at the root of the workspace. Its text is a marker that the tests look for in answers.
  ws.WriteFile("secret.txt", "not for the page");
  ::symlink("../../secret.txt", ws.Path("layers/back/out.png").c_str());
}

TEST(StudioE2e, EveryRequestNeedsTheTokenAndHostAndStaysInTheLayers) {
  TempWorkspace ws;
  MakeStudioWorkspace(ws);
  Studio studio(ws);
  ASSERT_TRUE(studio.started()) << studio.first_line();
  // Without a leading "?" or "&", so that it can follow either: "/?" + t as the only parameter, or
  // "picks=1,x&" + t after another.
  const std::string t = "token=" + studio.token();
  const std::string layer_file = ws.ReadFile("layers/back/back0.png");

  struct Case {
    std::string what;
    std::string request;
    int status;
  };
  const std::string host = studio.Host();
  // The refused requests are otherwise well formed, so the status shows which rule stopped them:
  // 421 for the Host, 403 for the token, origin or content type, 400 for a path or value that
  // cannot be accepted as written, 404 for a path that leads to no servable file, 413 for size,
  // 422 for values that parse but do not fit. For example, picks "1,x" give 400 while "9,0,0,0"
  // give 422, and the order 0,0,1,2 repeats one layer and lacks layer 3.
  const std::vector<Case> cases = {
      {"the page", GetRequest("/?" + t, host), 200},
      {"the state", GetRequest("/api/state?" + t, host), 200},
      {"no token", GetRequest("/api/state", host), 403},
      {"a wrong token", GetRequest("/api/state?token=0123", host), 403},
      {"a token one byte short", GetRequest("/?" + t.substr(0, t.size() - 1), host), 403},
      {"the page without token", GetRequest("/", host), 403},
      {"localhost", GetRequest("/?" + t, "localhost:" + std::to_string(studio.port())), 200},
      {"another host name (DNS rebinding)",
       GetRequest("/?" + t, "attacker.example:" + std::to_string(studio.port())), 421},
      {"another port", GetRequest("/?" + t, "127.0.0.1:1"), 421},
      {"no Host", "GET /?" + t + " HTTP/1.1\r\nConnection: close\r\n\r\n", 421},
      {"a layer file", GetRequest("/layers/back/back0.png?" + t, host), 200},
      {"..", GetRequest("/layers/../config.json?" + t, host), 400},
      {".. inside", GetRequest("/layers/back/../../config.json?" + t, host), 400},
      {"encoded slash", GetRequest("/layers/back%2f..%2f..%2fconfig.json?" + t, host), 400},
      {"encoded dots", GetRequest("/layers/%2e%2e/config.json?" + t, host), 400},
      {"encoded backslash", GetRequest("/layers/..%5c..%5cconfig.json?" + t, host), 400},
      {"absolute path", GetRequest("/layers//etc/passwd?" + t, host), 400},
      {"a link leading out", GetRequest("/layers/back/out.png?" + t, host), 404},
      {"a folder", GetRequest("/layers/back?" + t, host), 404},
      {"a missing file", GetRequest("/layers/back/none.png?" + t, host), 404},
      {"a write from another site",
       Post(studio, "/api/save?" + t, "{}", "Origin: http://attacker.example\r\n"), 403},
      {"a write a browser marks cross-site",
       Post(studio, "/api/save?" + t, "{}", "Sec-Fetch-Site: cross-site\r\n"), 403},
      {"a write as a plain form", Post(studio, "/api/order?" + t, "{}", "", "text/plain"), 403},
      {"a write without token", Post(studio, "/api/order", "{\"order\":[0,1,2,3]}"), 403},
      {"an oversized body", Post(studio, "/api/order?" + t, std::string(200 * 1024, ' ')), 413},
      {"a bad order", Post(studio, "/api/order?" + t, "{\"order\":[0,0,1,2]}"), 422},
      {"bad picks", GetRequest("/api/preview?picks=1,x&" + t, host), 400},
      {"picks out of range", GetRequest("/api/preview?picks=9,0,0,0&" + t, host), 422},
  };
  for (const Case& c : cases) {
    const Response response = Send(studio, c.request);
    EXPECT_EQ(response.status, c.status) << c.what << "\n" << response.body;
    // Checked for every case, as the link inside the layers must not give out its target under any
    // status.
    EXPECT_THAT(response.body, Not(HasSubstr("not for the page"))) << c.what;
    // The word may appear in a successful answer, but a refusal must not carry text of the
    // configuration.
    if (c.status != 200) {
      EXPECT_THAT(response.body, Not(HasSubstr("layers_directory"))) << c.what;
    }
  }
  EXPECT_EQ(Get(studio, "/layers/back/back0.png?" + t).body, layer_file);
  // Stop() has to come before the check of err(), because it is what reads standard error.
  EXPECT_EQ(studio.Stop(), 0) << studio.err();
  EXPECT_THAT(studio.err(), HasSubstr("studio stopped"));
}

TEST(StudioE2e, TwoHundredConnectionsAtOnceAreAllAnswered) {
  TempWorkspace ws;
  MakeStudioWorkspace(ws);
  Studio studio(ws);
  ASSERT_TRUE(studio.started()) << studio.first_line();
  constexpr int kConnections = 200;
  // Counted from 200 threads at once, hence atomic. The joins below come before the value is
  // compared.
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kConnections; ++i) {
    // Each thread opens its own connection through Send() and only reads from `studio`, so they
    // can share it by reference.
    clients.emplace_back([&] {
      if (Get(studio, "/?token=" + studio.token()).status == 200) ++answered;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, kConnections);
  // Still answering afterwards, and stopping cleanly.
  EXPECT_EQ(Get(studio, "/api/state?token=" + studio.token()).status, 200);
  // Exit status 0 shows that the load left nothing that keeps the studio from ending in an orderly
  // way.
  EXPECT_EQ(studio.Stop(), 0) << studio.err();
}

TEST(StudioE2e, PreviewsAreTheRunsStillsByteForByte) {
  TempWorkspace ws;
  test_support::MakeWorkspace(ws);
  // Every identity of the run: 3 x 3 x 2, the hidden layer drawn beside.
  const test_support::RunResult run = test_support::Run(ws.dir(), "18\n", {}, {"--seed", "4"});
  // The run is finished before the studio starts, so the stills compared below already exist and
  // do not change.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Studio studio(ws);
  ASSERT_TRUE(studio.started()) << studio.first_line();
  const Json state = Json::parse(Get(studio, "/api/state?token=" + studio.token()).body);
  ASSERT_EQ(state["layers"].size(), 4u);
  // A set of whole PNG bodies: equal pictures fall together, so its size also tells whether each
  // combination looks different.
  std::set<std::string> previews;
  for (int back = 0; back < 3; ++back) {
    for (int face = 0; face < 3; ++face) {
      for (int hat = 0; hat < 2; ++hat) {
        for (int mark = 0; mark < 2; ++mark) {
          const std::string picks = std::to_string(back) + "," + std::to_string(face) + "," +
                                    std::to_string(hat) + "," + std::to_string(mark);
          const Response preview =
              Get(studio, "/api/preview?picks=" + picks + "&token=" + studio.token());
          ASSERT_EQ(preview.status, 200) << preview.body;
          EXPECT_THAT(preview.headers, HasSubstr("image/png"));
          previews.insert(preview.body);
        }
      }
    }
  }
  // 3 x 3 x 2 x 2: the fourth layer is not part of an identity but does change the picture, so
  // there are twice as many previews as the 18 identities.
  EXPECT_EQ(previews.size(), 36u);
  // The run chose the fourth layer's element by itself, so each still is looked up among all 36
  // previews rather than at a computed position.
  for (int edition = 1; edition <= 18; ++edition) {
    const std::string still = ws.ReadFile("out/images/p-" + std::to_string(edition) + ".png");
    EXPECT_TRUE(previews.contains(still)) << "edition " << edition;
  }
  // Draws keep the locked layers and give 16 whole combinations.
  const Response drawn =
      Get(studio, "/api/draw?count=16&seed=7&locks=0,2,2,1&token=" + studio.token());
  ASSERT_EQ(drawn.status, 200) << drawn.body;
  const Json draws = Json::parse(drawn.body)["draws"];
  ASSERT_EQ(draws.size(), 16u);
  // The locks 0,2,2,1 are pairs of layer and element: layer 0 is held at element 2 and layer 2 at
  // element 1. Layers 1 and 3 are free, so only their presence is checked, through the size of 4.
  for (const Json& picks : draws) {
    ASSERT_EQ(picks.size(), 4u);
    EXPECT_EQ(picks[0], 2);
    EXPECT_EQ(picks[2], 1);
  }
}

// The animated sample: the still and the animation of each artwork of a run, found by its
// traits, are the run's files byte for byte.
TEST(StudioE2e, AnimatedPreviewsAreTheRunsFilesByteForByte) {
  TempWorkspace ws;
  // The sample is written into the workspace itself, and the run that follows needs its
  // configuration and layers.
  ASSERT_EQ(test_support::Run(ws.dir(), "", {}, {"init", "--sample", "--animated", "."}).exit_code,
            0);
  ASSERT_EQ(test_support::Run(ws.dir(), "", {}, {"--count", "3", "--seed", "2"}).exit_code, 0);
  Studio studio(ws);
  ASSERT_TRUE(studio.started()) << studio.first_line();
  // Starts with "&" because it mostly follows picks; after "/api/state?" it merely leaves an empty
  // first parameter.
  const std::string t = "&token=" + studio.token();
  const Json state = Json::parse(Get(studio, "/api/state?" + t).body);
  EXPECT_EQ(state["animated"], true);
  for (int edition = 1; edition <= 3; ++edition) {
    const std::string stem = "blinker-" + std::to_string(edition);
    const Json document = Json::parse(ws.ReadFile("out/json/" + stem + ".json"));
    std::string picks;
    // The outer loop goes over the layers in the studio's order, since picks are read by position.
    // The order of the traits in the document does not matter.
    for (const Json& layer : state["layers"]) {
      for (const Json& trait : document["Attributes"]) {
        if (trait["trait_type"] != layer["name"]) continue;
        // The element's index in the state is its pick. With elements a, b, c and the trait "b", e
        // stops at 1. If no name matches, e ends at the element count, which is out of range, and
        // the status check below fails.
        size_t e = 0;
        while (e < layer["elements"].size() && layer["elements"][e]["name"] != trait["value"]) ++e;
        picks += (picks.empty() ? "" : ",") + std::to_string(e);
      }
    }
    const Response still = Get(studio, "/api/preview?picks=" + picks + t);
    ASSERT_EQ(still.status, 200) << still.body;
    EXPECT_EQ(still.body, ws.ReadFile("out/images/" + stem + ".png")) << stem;
    const Response animation = Get(studio, "/api/animation?picks=" + picks + t);
    ASSERT_EQ(animation.status, 200) << animation.body;
    EXPECT_THAT(animation.headers, HasSubstr("image/gif"));
    EXPECT_EQ(animation.body, ws.ReadFile("out/animations/" + stem + ".gif")) << stem;
  }
}

TEST(StudioE2e, SaveKeepsTheFileAsWrittenAndIsRefusedWhileCheckFindsErrors) {
  TempWorkspace ws;
  test_support::MakeWorkspace(ws);
  // Gives the workspace an "out" folder from an earlier run, which the listing after Save expects.
  ASSERT_EQ(test_support::Run(ws.dir(), "3\n").exit_code, 0);
  // Spellings the reader takes, a key it does not know, integers and fractions.
  ws.WriteConfig(R"({
  "artwork": {"prefix": "p", "width": 8, "height": 8.0, "x-note": "kept"},
  "delimitter": "^",
  "gif": {"export": false, "delay": 5},
  "Layers": [
    {"name": "back", "opacity": 1},
    {"name": "face", "opacity": 0.9},
    {"name": "hat", "opacity": 1},
    {"name": "mark", "opacity": 0.7, "by_pass_dna": true}
  ],
  "Metadata": {"export": true, "description": "iterating"}
})");
  // Kept as bytes, not as parsed JSON, so that a mere change of spacing before Save would show.
  const std::string before = ws.ReadFile("config.json");
  {
    // The scope ends this studio before the file is read back and before another one is started on
    // the same workspace.
    Studio studio(ws);
    ASSERT_TRUE(studio.started()) << studio.first_line();
    const std::string t = "?token=" + studio.token();
    // Each entry is the old index of the layer that goes to that place: [1,0,2,3] turns back,
    // face, hat, mark into face, back, hat, mark.
    Response order = Send(studio, Post(studio, "/api/order" + t, R"({"order":[1,0,2,3]})"));
    ASSERT_EQ(order.status, 200) << order.body;
    EXPECT_EQ(ws.ReadFile("config.json"), before) << "written before Save";
    const Json state = Json::parse(Get(studio, "/api/state" + t).body);
    EXPECT_EQ(state["layers"][0]["name"], "face");
    EXPECT_EQ(state["unsaved"], true);
    // The default "" makes a missing warning a failed expectation instead of an exception.
    EXPECT_THAT(state.value("order_warning", ""), HasSubstr("changes every artwork's identity"));
    const Response saved = Send(studio, Post(studio, "/api/save" + t, "{}"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(studio.Stop(), 0);
  }
  const std::string after = ws.ReadFile("config.json");
  // These look at the text because parsing would hide part of what is checked: "width": 8, with
  // its comma rules out 8.0, and 0.9 must not come back as a longer fraction. The spellings
  // "delimitter" and "Layers" must survive too.
  EXPECT_THAT(after, HasSubstr("\"delimitter\": \"^\""));
  EXPECT_THAT(after, HasSubstr("\"Metadata\": {"));
  EXPECT_THAT(after, HasSubstr("\"Layers\": ["));
  EXPECT_THAT(after, HasSubstr("\"x-note\": \"kept\""));
  EXPECT_THAT(after, HasSubstr("\"width\": 8,"));
  EXPECT_THAT(after, HasSubstr("\"opacity\": 0.9"));
  const Json saved = Json::parse(after);
  EXPECT_EQ(saved["Layers"][0]["name"], "face");
  EXPECT_EQ(saved["Layers"][1]["name"], "back");
  EXPECT_EQ(saved["artwork"]["height"].get<double>(), 8.0);
  EXPECT_EQ(ws.List("."), (std::vector<std::string>{"config.json", "layers", "out"}))
      << "nothing left beside config.json";
  EXPECT_EQ(test_support::Run(ws.dir(), "", {}, {"check"}).exit_code, 0);

  // The file edited by hand while the studio runs: Save never writes over it.
  {
    Studio studio(ws);
    ASSERT_TRUE(studio.started()) << studio.first_line();
    // One space at the end leaves the JSON's meaning as it was, so the refusal cannot depend on a
    // difference in the parsed settings.
    ws.WriteConfig(after + " ");
    const Response refused = Send(studio, Post(studio, "/api/save?token=" + studio.token(), "{}"));
    EXPECT_EQ(refused.status, 409);
    EXPECT_THAT(refused.body, HasSubstr("changed since the studio read it"));
    EXPECT_EQ(ws.ReadFile("config.json"), after + " ");
  }

  // A layer folder the check cannot list: Save is refused, the file untouched.
  std::filesystem::rename(ws.Path("layers/hat"), ws.Path("layers/hat-away"));
  // Taken after the rename, which touches only the layer folder; it still holds the hand-edited
  // text from above.
  const std::string unchanged = ws.ReadFile("config.json");
  Studio studio(ws);
  ASSERT_TRUE(studio.started()) << studio.first_line();
  const std::string t = "?token=" + studio.token();
  // The reorder itself is accepted with the folder gone; only Save asks for the check to be free
  // of errors.
  ASSERT_EQ(Send(studio, Post(studio, "/api/order" + t, R"({"order":[1,0,2,3]})")).status, 200);
  const Response refused = Send(studio, Post(studio, "/api/save" + t, "{}"));
  EXPECT_EQ(refused.status, 409);
  EXPECT_THAT(refused.body, HasSubstr("not saved: check finds"));
  EXPECT_EQ(ws.ReadFile("config.json"), unchanged);
}

// Weights live in the file names: the renames are listed first, done only when asked, never
// over a file that is there, and the names keep the elements' names.
TEST(StudioE2e, WeightsAreKeptByRenamingTheFilesWhenAsked) {
  TempWorkspace ws;
  test_support::MakeWorkspace(ws);
  // Compared at the very end: changing weights and renaming files must leave the configuration
  // alone.
  const std::string config = ws.ReadFile("config.json");
  Studio studio(ws);
  ASSERT_TRUE(studio.started()) << studio.first_line();
  const std::string t = "?token=" + studio.token();
  // `layer` is an index into the state's layers and `file` a path relative to the layers folder.
  // Only the status is returned, which is enough because a weight by itself renames nothing.
  auto weigh = [&](int layer, const std::string& file, int weight) {
    const Json body = {{"layer", layer}, {"file", file}, {"weight", weight}};
    return Send(studio, Post(studio, "/api/weight" + t, body.dump())).status;
  };
  ASSERT_EQ(weigh(0, "back/back0.png", 5), 200);
  ASSERT_EQ(weigh(1, "face/face2.png", 12), 200);
  // The weight goes between the name and the extension, so back0.png at 5 becomes back0^5.png.
  // Asking for the list must not carry it out, as the next check shows.
  EXPECT_EQ(Json::parse(Get(studio, "/api/renames" + t).body)["renames"],
            Json::parse(R"([{"from": "back/back0.png", "to": "back/back0^5.png"},
                            {"from": "face/face2.png", "to": "face/face2^12.png"}])"));
  EXPECT_TRUE(ws.Exists("layers/back/back0.png")) << "renamed before it was asked";

  // Another command working on the collection: nothing renamed.
  ws.MakeDir("out");
  {
    // The test holds an exclusive lock on the output folder, standing in for another command. The
    // studio is a separate process with its own open files, so the lock applies to it; closing the
    // descriptor releases it before the rename is tried again.
    const int out = ::open(ws.Path("out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(out, LOCK_EX), 0);
    const Response busy = Send(studio, Post(studio, "/api/rename" + t, "{}"));
    ::close(out);
    EXPECT_EQ(busy.status, 409);
    EXPECT_THAT(busy.body, HasSubstr("another tessellor command"));
    EXPECT_TRUE(ws.Exists("layers/back/back0.png"));
  }

  const Response renamed = Send(studio, Post(studio, "/api/rename" + t, "{}"));
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(ws.List("layers/back"),
            (std::vector<std::string>{"back0^5.png", "back1.png", "back2.png"}));
  EXPECT_EQ(ws.List("layers/face"),
            (std::vector<std::string>{"face0.png", "face1.png", "face2^12.png"}));
  const Json state = Json::parse(Get(studio, "/api/state" + t).body);
  EXPECT_EQ(state["weights_changed"], false);
  // The renamed file is expected at index 2 of its layer although the folder listing above puts it
  // first, so an element's index can change with a rename. Its name stays "back0", without the
  // weight.
  EXPECT_EQ(state["layers"][0]["elements"][2]["file"], "back/back0^5.png");
  EXPECT_EQ(state["layers"][0]["elements"][2]["name"], "back0");
  EXPECT_EQ(state["layers"][0]["elements"][2]["weight"], 5);

  // A name that is taken already: refused, nothing moved.
  ws.WritePngRgba8("layers/hat/hat1^3.png", 8, 8, test_support::Pattern(8, 99));
  // Weight 3 would turn hat1.png into hat1^3.png, the file just written.
  ASSERT_EQ(weigh(2, "hat/hat1.png", 3), 200);
  const Response taken = Send(studio, Post(studio, "/api/rename" + t, "{}"));
  EXPECT_EQ(taken.status, 409);
  EXPECT_THAT(taken.body, HasSubstr("hat/hat1^3.png is there already"));
  // A refused rename must leave the old file in place as well as the one that holds the name.
  EXPECT_TRUE(ws.Exists("layers/hat/hat1.png"));
  EXPECT_EQ(ws.ReadFile("config.json"), config);
}

// Another loopback address stands for "another address": it is listened on only when asked,
// with a warning, and the Host header must name it.
TEST(StudioE2e, ListenOnAnotherAddressOnlyWhenAskedAndSaysSo) {
  TempWorkspace ws;
  MakeStudioWorkspace(ws);
  Studio studio(ws, {"--listen", "127.0.0.2"});
  ASSERT_TRUE(studio.started()) << studio.first_line();
  EXPECT_EQ(studio.ip(), "127.0.0.2");
  const std::string t = "/?token=" + studio.token();
  EXPECT_EQ(Get(studio, t).status, 200);
  EXPECT_EQ(Send(studio, GetRequest(t, "127.0.0.1:" + std::to_string(studio.port()))).status, 421);
  // SIGINT, as from Ctrl-C, must end the studio as cleanly as the SIGTERM used elsewhere.
  EXPECT_EQ(studio.Stop(SIGINT), 0);
  EXPECT_THAT(studio.err(), HasSubstr("listening on 127.0.0.2:"));
  EXPECT_THAT(studio.err(), HasSubstr("can see the layers"));
  // The wildcard addresses of IPv4 and IPv6, a host name and an incomplete address: each is
  // refused as a bad argument, with status 2.
  for (const char* bad : {"0.0.0.0", "::", "localhost", "1.2.3"}) {
    EXPECT_EQ(test_support::Run(ws.dir(), "", {}, {"studio", "--listen", bad}).exit_code, 2) << bad;
  }
}

TEST(StudioE2e, BadArgumentsAndWorkspaces) {
  TempWorkspace ws;
  // Above 65535, the highest port. The workspace is still empty here, so status 2 also shows that
  // arguments are judged before the missing configuration, which gives 1 below.
  EXPECT_EQ(test_support::Run(ws.dir(), "", {}, {"studio", "--port", "70000"}).exit_code, 2);
  EXPECT_EQ(test_support::Run(ws.dir(), "", {}, {"studio", "--bogus"}).exit_code, 2);
  const test_support::RunResult help = test_support::Run(ws.dir(), "", {}, {"studio", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("--listen"));
  const test_support::RunResult missing = test_support::Run(ws.dir(), "", {}, {"studio"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("config.json"));
}

// ---------------------------------------------------------------------------------------
// The page in Chromium: tests/report-page/check_studio.mjs drives it through puppeteer-core
// (installed by scripts/install-test-tools.sh) and says what it saw.

std::string PageToolsDir() {
  // An empty variable counts as unset, and the build folder's test-tools is used.
  const char* dir = std::getenv("TESSELLOR_TEST_TOOLS_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : TESSELLOR_BUILD_DIR "/test-tools") +
         "/report-page";
}

// Whether the browser or puppeteer-core is missing: the test then fails naming the set-up
// step, or with TESSELLOR_SKIP_NPM_TESTS=1 is skipped.
bool BrowserToolsMissing() {
  const bool chromium = ::access("/usr/bin/chromium", X_OK) == 0;
  const bool tools = ::access((PageToolsDir() + "/node_modules/puppeteer-core").c_str(), F_OK) == 0;
  if (chromium && tools) return false;
  const char* skip = std::getenv("TESSELLOR_SKIP_NPM_TESTS");
  // Only the exact value "1" asks for a skip; any other value leads to the failure below.
  if (skip != nullptr && std::string(skip) == "1") return true;
  // ADD_FAILURE records the failure and goes on. The caller then skips the rest, but GoogleTest
  // still reports the test as failed, so missing tools are not passed over in silence.
  ADD_FAILURE() << (chromium ? "puppeteer-core is missing: run scripts/install-test-tools.sh "
                               "<build folder>"
                             : "/usr/bin/chromium is missing: run scripts/install-deps.sh browser")
                << ", or set TESSELLOR_SKIP_NPM_TESTS=1 to skip the tests that need it";
  return true;
}

// Share "%" text as a number.
double Percent(const Json& text) { return std::stod(text.get<std::string>()); }

// The artist's loop: drag a layer, change a weight and see its share and the capacity move,
// rename its file to keep it, lock a layer and redraw the others, a grid of 16, save; check then
// passes on the file.
TEST(StudioPageInBrowser, ReorderWeightsLockRerollGridAndSave) {
  if (BrowserToolsMissing()) GTEST_SKIP() << "skipped as TESSELLOR_SKIP_NPM_TESTS=1 asks";
  TempWorkspace ws;
  test_support::MakeWorkspace(ws);
  Studio studio(ws);
  ASSERT_TRUE(studio.started()) << studio.first_line();
  // env finds node through PATH. The script gets the tools folder and the full URL with its token,
  // and its standard output must be nothing but one JSON document, which is parsed below.
  const test_support::RunResult drive =
      test_support::RunProgram("/usr/bin/env", ws.dir(), "", {},
                               {"node", TESSELLOR_SOURCE_DIR "/tests/report-page/check_studio.mjs",
                                PageToolsDir(), studio.Url()});
  ASSERT_EQ(drive.exit_code, 0) << drive.err;
  const Json seen = Json::parse(drive.out);
  EXPECT_EQ(seen["errors"], Json::array());

  EXPECT_EQ(seen["initial"]["order"], Json({"back", "face", "hat", "mark"}));
  EXPECT_EQ(seen["dragged"]["order"], Json({"face", "back", "hat", "mark"}));
  // 3 x 3 x 2 identities (the hidden layer is not part of them).
  EXPECT_THAT(seen["initial"]["capacity"].get<std::string>(), HasSubstr("18 different artworks"));

  // face0 of 3 equal elements: a third; at weight 0 never drawn, so 2 x 3 x 2 identities;
  // at 50 of 52 most of the draws, every identity back.
  const Json& weights = seen["weights"];
  // The share is a rounded percentage, hence the tolerance: 1 of 3 is 33.33, and 50 of 50 + 1 + 1
  // is 96.15.
  EXPECT_NEAR(Percent(weights["before"]["share"]), 33.33, 0.01);
  EXPECT_EQ(weights["zero"]["share"], "0.00%");
  EXPECT_THAT(weights["zero"]["capacity"].get<std::string>(), HasSubstr("12 different artworks"));
  EXPECT_NEAR(Percent(weights["fifty"]["share"]), 5000.0 / 52, 0.01);
  EXPECT_EQ(weights["fifty"]["slider"], "50");
  EXPECT_THAT(weights["fifty"]["capacity"].get<std::string>(), HasSubstr("18 different artworks"));

  EXPECT_THAT(seen["renameDialog"].get<std::string>(),
              HasSubstr("face/face0.png \u2192 face/face0^50.png"));
  EXPECT_EQ(seen["renamed"]["status"], "renamed 1 file");
  EXPECT_EQ(seen["renamed"]["buttonHidden"], true);
  // The share must not move when the weight passes from the studio's memory into the file name.
  EXPECT_EQ(seen["renamed"]["share"], weights["fifty"]["share"]);

  // The locked layer keeps its element on every draw; the preview shows each draw at canvas
  // size; the others change at least once in five draws.
  const Json& locked = seen["locked"];
  // Whole pick lists are stored as text. The first pick is held by the lock, so more than one
  // distinct list means that another layer changed.
  std::set<std::string> others;
  for (const Json& draw : locked["draws"]) {
    EXPECT_EQ(draw["picks"][0], locked["before"][0]);
    EXPECT_EQ(draw["preview"]["width"], 8);
    others.insert(draw["picks"].dump());
  }
  EXPECT_GT(others.size(), 1u);
  ASSERT_EQ(seen["grid"].size(), 16u);
  for (const Json& image : seen["grid"]) EXPECT_EQ(image["width"], 8);

  EXPECT_THAT(seen["saved"]["status"].get<std::string>(), HasSubstr("saved"));
  EXPECT_EQ(studio.Stop(), 0) << studio.err();
  // Read only after the studio has ended, to show that the order dragged in the page reached the
  // file.
  const Json config = Json::parse(ws.ReadFile("config.json"));
  EXPECT_EQ(config["layers"][0]["name"], "face");
  EXPECT_EQ(config["layers"][1]["name"], "back");
  EXPECT_TRUE(ws.Exists("layers/face/face0^50.png"));
  EXPECT_EQ(test_support::Run(ws.dir(), "", {}, {"check"}).exit_code, 0);
}

}  // namespace
}  // namespace tessellor
