// The studio's HTTP server over cpp-httplib. The library parses requests and runs the
// handlers on a pool of workers; the rules of who may ask what are ours: the Host header,
// the token, same-origin writes, bounded bodies and connections, and paths kept beneath the
// layers directory.
#include "studio/server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "studio/page.hpp"

// Passed to posix_spawnp in StartBrowser, so the child gets the studio's own environment; POSIX
// leaves it to the program to declare this variable.
extern char** environ;

namespace tessellor::studio {
namespace {

constexpr std::string_view kListening = "studio of %v at %v";
constexpr std::string_view kStopHint =
    "open the URL in a browser on this machine; Ctrl+C stops the studio";
constexpr std::string_view kExposed =
    "listening on %v: anyone who can reach this address and holds the URL can see the layers "
    "and previews and change config.json";
constexpr std::string_view kUnableToListen = "unable to listen on %v port %v: %v";
constexpr std::string_view kStopped = "studio stopped";
constexpr std::string_view kUnableToOpenBrowser = "unable to start xdg-open: %v";
// Upper bound of `count` in /api/draw, inclusive; the refusal text there spells the same number
// out, so the two change together.
constexpr size_t kMaxDraws = 64;

// Workers taking accepted connections from a queue of at most `waiting`; when it is full the
// accepting thread waits, and further connections wait in the kernel's backlog.
class BoundedQueue : public httplib::TaskQueue {
 public:
  // The threads start in the body and not in the initialiser list: by then the mutex, the queue
  // and `shutdown_`, declared after `threads_`, are constructed, and Work uses them at once.
  BoundedQueue(size_t workers, size_t waiting) : waiting_(waiting) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    // Shutdown also ends this wait, else the accepting thread could stay blocked on a full queue.
    // A job that comes in that way is still queued, past the limit if need be.
    room_.wait(lock, [this] { return jobs_.size() < waiting_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    work_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so that a thread which has just tested its condition and is about to
      // sleep cannot miss the notification below.
      shutdown_ = true;
    }
    // Both conditions are notified for everyone: each idle worker has to wake and return, or its
    // join would not end.
    work_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers a notification sent before this worker began to wait, as well as
        // spurious wakeups.
        work_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        // Tested after the wait and on the queue alone, so jobs still queued at shutdown are run
        // before the workers leave.
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Notified after the lock is released, and before the job runs, since the free place exists
      // as soon as the job is off the queue.
      room_.notify_one();
      // Runs without the lock; holding it here would let only one worker answer at a time.
      fn();
    }
  }
  size_t waiting_;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  bool shutdown_ = false;
};

// Sixteen random bytes from the kernel as 32 lowercase hex digits, made anew for each call to
// Serve, so a URL from an earlier start is refused.
std::string NewToken() {
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    // May deliver fewer bytes than asked or be interrupted by a signal; the loop counts what has
    // come and asks for the remainder only.
    const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (got > 0) have += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    // High half first: byte 0xa7 gives 10 and 7, so "a7".
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

// The comparison takes the same time wherever the first difference lies, so response times do not
// tell how much of a guess was right. The sizes must match first, because CRYPTO_memcmp reads the
// same length from both; a request with no token fails there.
bool SameToken(const std::string& given, const std::string& token) {
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string HostPort(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

void Json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // The `replace` handler puts U+FFFD in place of invalid UTF-8. The default would throw, and file
  // names on Linux can be any bytes.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& reason) {
  Json(res, status, {{"error", reason}});
}

// "1,0,3" as numbers; empty on anything else.
std::optional<std::vector<size_t>> NumberList(const std::string& text) {
  std::vector<size_t> numbers;
  // An absent or empty parameter is a valid list of no numbers, which is how /api/draw is asked
  // for no locks.
  if (text.empty()) return numbers;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    size_t value = 0;
    auto [next, error] = std::from_chars(at, end, value);
    // Since `value` is unsigned, from_chars takes no minus sign, and a number too large for size_t
    // comes back as an error; both refuse the whole text.
    if (error != std::errc() || next == at) return std::nullopt;
    numbers.push_back(value);
    at = next;
    // Steps over the separator. In "1,0,3" the first pass stores 1 and leaves `at` on the 0; in
    // "1;0" the semicolon ends the parse.
    if (at < end && *at++ != ',') return std::nullopt;
    // Catches "1,": the comma has just been consumed and the loop would end as if the list were
    // complete.
    if (at == end && text.back() == ',') return std::nullopt;
  }
  return numbers;
}

std::string_view ContentType(std::string_view path) {
  auto ends = [path](std::string_view suffix) {
    // Only the path's letters are folded, so the suffixes given below must be lowercase; "Red.PNG"
    // matches ".png". The size test keeps the subtraction from reaching before the start of the
    // path.
    return path.size() >= suffix.size() &&
           std::equal(
               suffix.begin(), suffix.end(), path.end() - static_cast<long>(suffix.size()),
               [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
  };
  if (ends(".png")) return "image/png";
  if (ends(".gif")) return "image/gif";
  if (ends(".webp")) return "image/webp";
  return "application/octet-stream";
}

// Starts xdg-open and does not wait for it. A failure is only a warning, since the URL has already
// been printed and can be opened by hand.
void StartBrowser(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program's output goes to /dev/null so that it does not mix with the URL and messages on
  // the studio's terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  // The URL is an argument of its own and no shell is involved, so its "?" and "=" need no
  // quoting. The list must end in a null pointer.
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // Returns the error number itself and does not report through errno, hence strerror(failed)
  // below.
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) Console.Warning(kUnableToOpenBrowser, {std::string(std::strerror(failed))});
}

}  // namespace

bool SafeLayerPath(std::string_view raw, std::string_view decoded) {
  // Works on the undecoded path, because after decoding an encoded slash looks just like a real
  // separator. Lowercasing first lets one spelling stand for "%2F" and "%2f".
  std::string lower(raw);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view encoded : {"%2f", "%5c", "%2e", "%00"}) {
    if (lower.find(encoded) != std::string::npos) return false;
  }
  if (decoded.empty() || decoded.front() == '/') return false;
  if (decoded.find('\\') != std::string_view::npos || decoded.find('\0') != std::string_view::npos)
    return false;
  size_t start = 0;
  for (;;) {
    // Walks the segments between slashes: "Eyes/Red.png" passes as "Eyes" and "Red.png",
    // "Eyes//Red.png" fails on the empty middle, and "Eyes/" on the empty end. A name such as
    // "..a" is allowed, as only whole segments are compared.
    const size_t slash = decoded.find('/', start);
    const std::string_view segment = decoded.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Status Serve(Session& session, const ServerOptions& options) {
  // SIGINT and SIGTERM are taken by a thread of our own (below), never by a worker.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before any thread is created: new threads inherit the mask, and one worker with the
  // signals unblocked could receive SIGINT and end the process by its default action.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  // The library calls this when it starts listening and owns the queue it gets back.
  server.new_task_queue = [] { return new BoundedQueue(kStudioWorkers, kStudioWaiting); };
  server.set_payload_max_length(kStudioMaxBody);
  // A worker stays with a connection through its keep-alive requests, so the count and the idle
  // seconds set here limit how long one client can occupy one of the few workers.
  server.set_keep_alive_max_count(100);
  server.set_keep_alive_timeout(2);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);

  // The library listens with a backlog of 5: a burst of connections overflows it, and a
  // client whose handshake the kernel dropped waits out its retransmissions (up to a minute).
  // The listening socket is seen here before it is bound, and listened on again with room
  // for a burst once it is.
  int listening = -1;
  server.set_socket_options([&listening](int sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  // Wider than the option's uint16_t because bind_to_any_port reports failure as a negative
  // number; below, 0 stands for failure in both branches.
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.address);
    if (port < 0) port = 0;
  } else if (!server.bind_to_port(options.address, port)) {
    port = 0;
  }
  if (port == 0) {
    return Status::Error(FormatMessage(
        kUnableToListen, {options.address, std::to_string(options.port),
                          "the address is not this machine's, or the port is taken"}));
  }

  // On Linux a second listen on a socket that is already listening just changes its backlog. The
  // handle stays -1 if the library never called the option callback.
  if (listening >= 0) ::listen(listening, kStudioBacklog);

  // This and the host and origin lists are captured by reference in the handlers; they stay alive
  // because Serve does not return before listening has ended.
  const std::string token = NewToken();
  // The URL names the address listened on; localhost only when that is 127.0.0.1.
  std::vector<std::string> hosts = {HostPort(options.address, port)};
  if (options.address == "127.0.0.1") hosts.push_back(HostPort("localhost", port));
  std::vector<std::string> origins;
  for (const std::string& host : hosts) origins.push_back("http://" + host);

  // Runs before routing, so the checks cover every path, unknown ones included. Handled ends the
  // request with the refusal; Unhandled lets it go on to its route.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    // A page of another site reaching this server through a name of its own (DNS
    // rebinding) sends that name.
    const std::string host = req.get_header_value("Host");
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
      Refuse(res, 421, "this server answers to " + hosts.front() + " only");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!SameToken(req.get_param_value("token"), token)) {
      Refuse(res, 403, "the studio's URL carries a token: use the URL tessellor studio printed");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Reads need only the host and the token. For other methods an absent Origin or Sec-Fetch-Site
    // is accepted, since not every client sends them, but a present one must fit. The JSON content
    // type is always required: a plain HTML form cannot send it, and a script of another origin
    // needs a preflight first.
    if (req.method != "GET" && req.method != "HEAD") {
      const std::string origin = req.get_header_value("Origin");
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      const bool same_origin =
          (origin.empty() || std::find(origins.begin(), origins.end(), origin) != origins.end()) &&
          (site.empty() || site == "same-origin" || site == "none") &&
          req.get_header_value("Content-Type").starts_with("application/json");
      if (!same_origin) {
        Refuse(res, 403, "changes are taken from the studio's own page only");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    // Inline script and style are allowed because the page carries its own; everything not listed
    // falls under 'none'. `blob:` lets the page show pictures it has fetched itself.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                   "img-src 'self' blob:; connect-src 'self'; base-uri 'none'; form-action 'none'");
    res.set_content(std::string(StudioPage()), "text/html; charset=utf-8");
  });
  server.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(session.State(), "application/json");
  });
  server.Get("/api/preview", [&](const httplib::Request& req, httplib::Response& res) {
    const std::optional<std::vector<size_t>> picks = NumberList(req.get_param_value("picks"));
    if (!picks) return Refuse(res, 400, "picks: element numbers separated by commas");
    Result<std::vector<uint8_t>> png = session.Preview(*picks);
    if (!png.ok()) return Refuse(res, 422, png.message());
    res.set_content(std::string(png->begin(), png->end()), "image/png");
  });
  server.Get("/api/animation", [&](const httplib::Request& req, httplib::Response& res) {
    const std::optional<std::vector<size_t>> picks = NumberList(req.get_param_value("picks"));
    if (!picks) return Refuse(res, 400, "picks: element numbers separated by commas");
    Result<Session::Animation> animation = session.AnimatedPreview(*picks);
    if (!animation.ok()) return Refuse(res, 422, animation.message());
    res.set_content(std::string(animation->bytes.begin(), animation->bytes.end()),
                    animation->media_type.c_str());
  });
  server.Get("/api/draw", [&](const httplib::Request& req, httplib::Response& res) {
    const std::optional<std::vector<size_t>> count = NumberList(req.get_param_value("count"));
    const std::optional<std::vector<size_t>> seed = NumberList(req.get_param_value("seed"));
    const std::optional<std::vector<size_t>> locks = NumberList(req.get_param_value("locks"));
    // The order matters: each list is tested for presence before it is read, and the size of
    // `count` before its first element. A missing count or seed is an empty list and fails the
    // size test.
    if (!count || count->size() != 1 || (*count)[0] == 0 || (*count)[0] > kMaxDraws || !seed ||
        seed->size() != 1 || !locks || locks->size() % 2 != 0) {
      return Refuse(res, 400, "count (1 to 64), seed and locks (layer,element pairs) are numbers");
    }
    std::map<size_t, size_t> locked;
    // "0,2,3,1" locks layer 0 to element 2 and layer 3 to element 1. A layer named twice keeps its
    // last element. Whether the numbers exist is checked in Draw.
    for (size_t i = 0; i < locks->size(); i += 2) locked[(*locks)[i]] = (*locks)[i + 1];
    Result<std::vector<Picks>> drawn = session.Draw(locked, (*count)[0], (*seed)[0]);
    if (!drawn.ok()) return Refuse(res, 422, drawn.message());
    Json(res, 200, {{"draws", *drawn}});
  });
  server.Post("/api/order", [&](const httplib::Request& req, httplib::Response& res) {
    std::vector<size_t> order;
    try {
      // Broken JSON, a missing key and a value of the wrong type all throw from the same exception
      // base, so one catch answers them; Reorder judges the numbers themselves.
      order = nlohmann::json::parse(req.body).at("order").get<std::vector<size_t>>();
    } catch (const nlohmann::json::exception&) {
      return Refuse(res, 400, "the body is {\"order\": [layer numbers]}");
    }
    if (Status done = session.Reorder(order); !done.ok()) return Refuse(res, 422, done.message());
    Json(res, 200, {{"ok", true}});
  });
  server.Post("/api/weight", [&](const httplib::Request& req, httplib::Response& res) {
    size_t layer = 0;
    std::string file;
    int64_t weight = 0;
    try {
      const nlohmann::json body = nlohmann::json::parse(req.body);
      layer = body.at("layer").get<size_t>();
      file = body.at("file").get<std::string>();
      weight = body.at("weight").get<int64_t>();
    } catch (const nlohmann::json::exception&) {
      return Refuse(res, 400, "the body is {\"layer\": n, \"file\": text, \"weight\": n}");
    }
    if (Status done = session.SetWeight(layer, file, weight); !done.ok()) {
      return Refuse(res, 422, done.message());
    }
    Json(res, 200, {{"ok", true}});
  });
  server.Post("/api/save", [&](const httplib::Request&, httplib::Response& res) {
    Result<std::string> saved = session.Save();
    if (!saved.ok()) return Refuse(res, 409, saved.message());
    Json(res, 200, {{"ok", true}, {"message", *saved}});
  });
  // Shared by the listing and the renaming, so the page gets the same from/to pairs from both.
  auto renamings = [](const std::vector<Session::Renaming>& renames) {
    nlohmann::json list = nlohmann::json::array();
    for (const Session::Renaming& r : renames) list.push_back({{"from", r.from}, {"to", r.to}});
    return list;
  };
  server.Get("/api/renames", [&](const httplib::Request&, httplib::Response& res) {
    Result<std::vector<Session::Renaming>> renames = session.Renames();
    if (!renames.ok()) return Refuse(res, 422, renames.message());
    Json(res, 200, {{"renames", renamings(*renames)}});
  });
  server.Post("/api/rename", [&](const httplib::Request&, httplib::Response& res) {
    Result<std::vector<Session::Renaming>> renamed = session.Rename();
    if (!renamed.ok()) return Refuse(res, 409, renamed.message());
    Json(res, 200, {{"renamed", renamings(*renamed)}});
  });
  server.Get(R"(/layers/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    // The request target before decoding, without its query: "/layers/Eyes/Red%20a.png?token=x"
    // leaves "/layers/Eyes/Red%20a.png", while req.path is already decoded.
    const std::string raw = req.target.substr(0, req.target.find('?'));
    constexpr std::string_view kPrefix = "/layers/";
    const std::string relative = req.path.substr(kPrefix.size());
    // The route is matched on the decoded path, so the raw one may spell the prefix with escapes;
    // the prefix test turns that down and makes the substr after it valid.
    if (!raw.starts_with(kPrefix) || !SafeLayerPath(raw.substr(kPrefix.size()), relative)) {
      return Refuse(res, 400, "not a path beneath the layers directory");
    }
    Result<std::string> bytes = session.LayerFile(relative);
    if (!bytes.ok()) return Refuse(res, 404, bytes.message());
    res.set_content(std::move(*bytes), std::string(ContentType(relative)).c_str());
  });

  std::string cwd = ".";
  // With a null buffer glibc allocates the result, which is why it is freed; "." stands in when
  // the directory cannot be read.
  if (char* here = ::getcwd(nullptr, 0)) {
    cwd = here;
    std::free(here);
  }
  const std::string url = "http://" + hosts.front() + "/?token=" + token;
  if (options.address != "127.0.0.1") Console.Warning(kExposed, {HostPort(options.address, port)});
  // Printed, and the browser started, before the server accepts anything: the socket is already
  // listening, so an early connection waits in the backlog.
  WriteStdout(FormatMessage(kListening, {cwd, url}) + "\n");
  Console.Loading(kStopHint);
  if (options.open) StartBrowser(url);

  std::atomic<bool> ended{false};
  std::thread watcher([&] {
    const timespec wait{0, 200 * 1000 * 1000};
    while (!ended) {
      // Times out after 200 ms, returning -1, so that the thread notices `ended` when the server
      // stops without a signal.
      if (::sigtimedwait(&stop_signals, nullptr, &wait) <= 0) continue;
      // The server may not be listening yet: ask until it has stopped.
      while (!ended) {
        // Repeated every 50 ms, because a stop that comes before listen_after_bind is running has
        // nothing to stop.
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
  server.listen_after_bind();
  // Set before the join, since both loops of the watcher run until they see it; destroying a
  // thread not yet joined would terminate the process.
  ended = true;
  watcher.join();
  Console.Success(kStopped);
  return Status::Ok();
}

}  // namespace tessellor::studio
