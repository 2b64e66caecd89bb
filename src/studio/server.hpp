// The studio's HTTP server: the page, its JSON API, previews and the layer files, for one
// browser on this machine. Every request must carry the token printed with the URL and name
// this server in its Host header; writes must come from the page itself; files are served
// from the layers directory only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.hpp"
#include "studio/session.hpp"

namespace tessellor::studio {

struct ServerOptions {
  std::string address = "127.0.0.1";  // --listen
  uint16_t port = 0;                  // 0: any free port
  bool open = false;                  // --open: the URL handed to xdg-open
};

// The most the server takes at once: requests being answered, and connections accepted and
// waiting for a worker; beyond that the kernel's queue holds them.
inline constexpr size_t kStudioWorkers = 8;
inline constexpr size_t kStudioWaiting = 256;
// Connections the kernel completes before the server takes them.
inline constexpr int kStudioBacklog = 256;
// The largest request body (the API's JSON is a few hundred bytes).
inline constexpr size_t kStudioMaxBody = 64 * 1024;

// Whether a request path stays inside the layers directory: relative, not empty, no "."
// or ".." segment, no empty segment, no backslash or NUL. `raw` is the path as sent,
// before percent-decoding: an encoded "/", "\", "." or NUL in it is refused too.
bool SafeLayerPath(std::string_view raw, std::string_view decoded);

// Serves `session` until SIGINT or SIGTERM: prints the URL with its token on standard
// output, then answers requests. The failure when the address cannot be listened on.
Status Serve(Session& session, const ServerOptions& options);

}  // namespace tessellor::studio
