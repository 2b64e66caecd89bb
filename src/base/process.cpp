// Process set-up and the interruption handler. The handler only calls async-signal-safe
// functions (pthread_self, pthread_kill, unlink, _exit) and reads paths published through
// lock-free atomics.
#include "base/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace tessellor {
namespace {

// The most files of one artwork written at once: its animations (one per animation format,
// four at most), the still and its document, the GIF and its document.
constexpr size_t kSlots = 8;

struct OutputSlots {
  std::array<std::string, kSlots> paths;
  // A slot's path while its file is being written, else nullptr. Only the main thread
  // stores; the handler, which runs on the main thread too, loads.
  std::array<std::atomic<const char*>, kSlots> armed{};
};

OutputSlots& Slots() {
  // Never destroyed: a signal during the exit's destructors must still find it intact.
  static OutputSlots* slots = new OutputSlots;
  return *slots;
}

pthread_t main_thread;
std::atomic<bool> main_thread_known{false};

static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int signal_number) {
  // Files are only written by the main thread. Handled there, the handler cannot run
  // while that thread is between creating a file and publishing it here: the removal
  // below sees every file begun.
  if (main_thread_known.load() && !pthread_equal(pthread_self(), main_thread)) {
    pthread_kill(main_thread, signal_number);
    return;
  }
  OutputSlots& slots = Slots();
  for (auto& armed : slots.armed) {
    if (const char* path = armed.load()) ::unlink(path);
  }
  _exit(128 + signal_number);
}

void OpenIfClosed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  // The lowest free descriptor is `fd` itself, as the ones below it are open.
  int opened = ::open("/dev/null", O_RDWR);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
}

void HandleUnlessIgnored(int signal_number) {
  struct sigaction previous {};
  if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
    return;  // e.g. started in the background by a shell: keep it out of the way
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void SetUpProcess() {
  for (int fd = 0; fd <= 2; ++fd) OpenIfClosed(fd);
  ::signal(SIGPIPE, SIG_IGN);
  Slots();
  main_thread = pthread_self();
  main_thread_known.store(true);
  HandleUnlessIgnored(SIGINT);
  HandleUnlessIgnored(SIGTERM);
}

void BeginOutputFile(const std::string& path) {
  OutputSlots& slots = Slots();
  for (size_t i = 0; i < kSlots; ++i) {
    if (slots.armed[i].load() != nullptr) continue;
    slots.paths[i] = path;
    slots.armed[i].store(slots.paths[i].c_str());
    return;
  }
  // Every slot in use cannot happen with the writers as they are; dropping the oldest
  // guard would be worse than a plain programming error.
  std::abort();
}

void EndOutputFiles() {
  for (auto& armed : Slots().armed) armed.store(nullptr);
}

}  // namespace tessellor
