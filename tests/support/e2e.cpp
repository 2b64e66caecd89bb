// End-to-end test support: workspaces, running the binary, reading pictures back.
#include "support/e2e.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#ifndef TESSELLOR_BINARY
#error "TESSELLOR_BINARY must name the program under test"
#endif

// Builds throwaway folders of PNG and GIF fixtures, runs a program with its standard streams on
// pipes, and decodes the pictures found afterwards. Fixture names are relative and resolved by
// Path under the folder that the workspace's constructor makes and its destructor removes. Set-up
// errors throw through Fail, whereas the picture readers return a result with its error text set,
// and a run reports its exit code, signal or time-out in a RunResult. Run only supplies the
// built-in binary path to RunProgram, which starts from this process's environment, hence the
// declaration here.
extern char** environ;

namespace tessellor::e2e {

// The digest covers the string's bytes without a terminator, so a stray space or line feed in the
// argument gives a different id.
std::string DnaId(const std::string& clean) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(clean.data(), clean.size(), digest, &size, EVP_sha1(), nullptr);
  unsigned char text[64];
  const int length = EVP_EncodeBlock(text, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}
namespace {

namespace fs = std::filesystem;

// Throwing lets set-up code stop from any depth, constructors included, and [[noreturn]] tells the
// compiler that the code after a failed check is not reached.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Reads errno when called, so it belongs right after the failing system call, before another one
// can overwrite the value.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates missing parent folders and replaces an existing file, so tests can write nested fixtures
// in any order and rewrite them.
void WriteBytes(const std::string& path, const void* bytes, size_t size) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot create " + path);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  if (!out) Fail("cannot write " + path);
}

// Leaves error untouched on success. Callers pass it in empty and test it afterwards, because an
// empty vector is also what an empty file gives.
std::vector<uint8_t> ReadBytes(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return {};
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Widening each byte before the shift matters: a plain byte is promoted to a signed int, which a
// value of 0x80 or more would overflow when shifted by 24. The bytes 0, 0, 1, 2 give 258.
uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TempWorkspace

TempWorkspace::TempWorkspace() {
  // A TMPDIR that is set but empty counts as unset; otherwise the folder would be made in the file
  // system's root.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/tessellor-e2e-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy, and the
  // final name is read back from that buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) Fail(ErrnoText("mkdtemp " + pattern));
  dir_ = buffer.data();
}

TempWorkspace::~TempWorkspace() {
  // TESSELLOR_KEEP_WORKSPACE keeps the folder for a look after a failing test.
  if (std::getenv("TESSELLOR_KEEP_WORKSPACE") != nullptr) {
    std::fprintf(stderr, "workspace kept: %s\n", dir_.c_str());
    return;
  }
  // The error_code overload reports failure without throwing, which a destructor must not do; a
  // folder that cannot be removed is left behind.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string TempWorkspace::Path(const std::string& relative) const { return dir_ + "/" + relative; }

void TempWorkspace::WriteConfig(const std::string& json_text) const {
  WriteFile("config.json", json_text);
}

void TempWorkspace::WriteFile(const std::string& relative, const std::string& bytes) const {
  WriteBytes(Path(relative), bytes.data(), bytes.size());
}

void TempWorkspace::MakeDir(const std::string& relative) const {
  fs::create_directories(Path(relative));
}

void TempWorkspace::WritePngRgba8(const std::string& relative, uint32_t width, uint32_t height,
                                  const std::vector<uint8_t>& rgba) const {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.data = rgba;
  WritePng(relative, spec);
}

// Encodes in memory first and writes the file only after the encoder has finished, so a refused
// spec leaves no half-written picture. The spec's data is in the layout its own colour type and
// bit depth call for, not RGBA unless those fields say so.
void TempWorkspace::WritePng(const std::string& relative, const PngSpec& spec) const {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  if (!ctx) Fail("spng_ctx_new failed");
  auto check = [&](int err, const char* step) {
    if (err != 0) Fail(std::string("png fixture ") + relative + ": " + step + ": " + spng_strerror(err));
  };
  // Has to be set before encoding starts; spng_get_png_buffer below can only hand over a picture
  // that was encoded to memory.
  check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
  spng_ihdr ihdr{};
  ihdr.width = spec.width;
  ihdr.height = spec.height;
  ihdr.bit_depth = spec.bit_depth;
  ihdr.color_type = spec.colour_type;
  ihdr.interlace_method = spec.interlaced ? 1 : 0;
  check(spng_set_ihdr(ctx.get(), &ihdr), "ihdr");
  if (!spec.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(spec.palette.size());
    // The bound of 256 is the size of the entries array. n_entries still carries the full palette
    // size, so spng_set_plte sees the real count.
    for (size_t i = 0; i < spec.palette.size() && i < 256; ++i) {
      plte.entries[i] = {spec.palette[i][0], spec.palette[i][1], spec.palette[i][2], 255};
    }
    check(spng_set_plte(ctx.get(), &plte), "plte");
  }
  if (!spec.trns.empty()) {
    spng_trns trns{};
    const auto& t = spec.trns;
    // Joins two bytes, high byte first: 1, 2 gives 258. A pair that runs past the end gives 0, so
    // a colour key of only two bytes sets red and leaves green and blue at 0.
    auto u16 = [&](size_t at) {
      return static_cast<uint16_t>(at + 1 < t.size() ? (t[at] << 8 | t[at + 1]) : 0);
    };
    // The chunk's meaning depends on the colour type: one alpha byte per palette entry for type 3,
    // a single 16-bit grey sample for type 0, and three 16-bit samples otherwise.
    if (spec.colour_type == 3) {
      trns.n_type3_entries = static_cast<uint32_t>(std::min<size_t>(t.size(), 256));
      std::copy_n(t.begin(), trns.n_type3_entries, trns.type3_alpha);
    } else if (spec.colour_type == 0) {
      trns.gray = u16(0);
    } else {
      trns.red = u16(0);
      trns.green = u16(2);
      trns.blue = u16(4);
    }
    check(spng_set_trns(ctx.get(), &trns), "trns");
  }
  check(spng_encode_image(ctx.get(), spec.data.data(), spec.data.size(), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE),
        "encode");
  size_t size = 0;
  int err = 0;
  // The caller owns the returned buffer and frees it with free. It is wrapped before err is
  // checked, so the throw from check does not leak it.
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &err),
                                                  &std::free);
  check(err, "buffer");
  WriteBytes(Path(relative), png.get(), size);
}

// Writes the parts in the order the format needs: screen descriptor with the global table, loop
// extension, then for each frame its graphic control, image descriptor and rows. giflib writes as
// it goes, so these calls cannot be reordered.
void TempWorkspace::WriteGif(const std::string& relative, const GifSpec& spec) const {
  const std::string path = Path(relative);
  fs::path p(path);
  fs::create_directories(p.parent_path());
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  if (gif == nullptr) Fail("gif fixture " + relative + ": " + GifErrorString(err));
  auto check = [&](int status, const char* step) {
    if (status != GIF_OK) {
      // The message is built before closing, because EGifCloseFile frees gif and gif->Error with
      // it. Closing by hand is needed since no owner object holds gif.
      std::string text = std::string("gif fixture ") + relative + ": " + step + ": " +
                         GifErrorString(gif->Error);
      EGifCloseFile(gif, &err);
      Fail(text);
    }
  };
  // A colour table of a power-of-two size, padded with black.
  auto make_map = [](const std::vector<std::array<uint8_t, 3>>& colours) -> ColorMapObject* {
    if (colours.empty()) return nullptr;
    // GifMakeMapObject accepts only power-of-two sizes, so 5 colours go 2, 4, 8 and get three
    // black entries, and a single colour gets a table of 2. Colours past 256 are dropped. An empty
    // list gives null, which giflib takes as no table.
    int size = 2;
    while (size < static_cast<int>(colours.size()) && size < 256) size *= 2;
    std::vector<GifColorType> entries(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size() && i < entries.size(); ++i) {
      entries[i] = {colours[i][0], colours[i][1], colours[i][2]};
    }
    return GifMakeMapObject(size, entries.data());
  };
  // Asks for the GIF89 header. It must come before EGifPutScreenDesc, which is the call that
  // writes the version.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = make_map(spec.global_colours);
  int global_bits = global != nullptr ? global->BitsPerPixel : 8;
  int status = EGifPutScreenDesc(gif, spec.width, spec.height, global_bits, spec.background_index,
                                 global);
  // giflib has made its own copy of the table, and freeing ours before the status check keeps it
  // from leaking when check throws.
  GifFreeMapObject(global);
  check(status, "screen");
  if (spec.loop_count) {
    check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "loop");
    check(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0"), "loop");
    // The sub-block is the id 1 and the count with its low byte first: a loop count of 300
    // (0x012C) is written as 1, 0x2C, 0x01.
    const uint8_t loop[3] = {1, static_cast<uint8_t>(*spec.loop_count & 0xFF),
                             static_cast<uint8_t>(*spec.loop_count >> 8)};
    check(EGifPutExtensionBlock(gif, 3, loop), "loop");
    check(EGifPutExtensionTrailer(gif), "loop");
  }
  for (const GifFrameSpec& frame : spec.frames) {
    // The graphic_control flag forces the block out even with default values; otherwise it is
    // written only when a field needs it, so a test can also make frames that have none.
    if (frame.graphic_control || frame.transparent_index >= 0 || frame.delay != 0 ||
        frame.disposal != 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = frame.disposal;
      gcb.UserInputFlag = false;
      gcb.DelayTime = frame.delay;
      gcb.TransparentColor = frame.transparent_index >= 0 ? frame.transparent_index : NO_TRANSPARENT_COLOR;
      GifByteType bytes[4];
      size_t n = EGifGCBToExtension(&gcb, bytes);
      check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), bytes), "gce");
    }
    ColorMapObject* local = make_map(frame.colours);
    status = EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                              frame.interlaced, local);
    GifFreeMapObject(local);
    check(status, "image");
    // The row copies below index straight into the indices, so a short list would be read past its
    // end. A 3 x 2 frame must bring exactly 6.
    if (frame.indices.size() != size_t{frame.width} * frame.height) {
      EGifCloseFile(gif, &err);
      Fail("gif fixture " + relative + ": indices do not fill the frame");
    }
    // giflib writes rows in the order given; interlaced frames take the four passes.
    std::vector<int> rows;
    if (frame.interlaced) {
      for (int pass = 0; pass < 4; ++pass) {
        // For 8 rows the passes give 0, then 4, then 2 and 6, then 1, 3, 5 and 7. The spec's
        // indices stay in top-to-bottom order; only the order of writing changes.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y) rows.push_back(y);
    }
    // EGifPutLine takes a non-const row, so each row is copied out of the const spec into this
    // buffer.
    std::vector<GifPixelType> line(frame.width);
    for (int y : rows) {
      std::copy_n(frame.indices.begin() + static_cast<ptrdiff_t>(y) * frame.width, frame.width,
                  line.begin());
      check(EGifPutLine(gif, line.data(), frame.width), "line");
    }
  }
  // Closing writes the GIF trailer, so its status counts as part of writing the fixture.
  if (EGifCloseFile(gif, &err) != GIF_OK) Fail("gif fixture " + relative + ": " + GifErrorString(err));
}

bool TempWorkspace::Exists(const std::string& relative) const {
  // lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
  // gone. IsDirectory uses stat and follows links.
  struct stat st{};
  return ::lstat(Path(relative).c_str(), &st) == 0;
}

bool TempWorkspace::IsDirectory(const std::string& relative) const {
  struct stat st{};
  return ::stat(Path(relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Throws when the file cannot be opened, so an empty result means an empty file.
std::string TempWorkspace::ReadFile(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  if (!in) Fail("cannot open " + Path(relative));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> TempWorkspace::List(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path(relative))) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order; sorting makes the result comparable. The order is by
  // bytes, so "t-10.png" comes before "t-2.png".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> SolidRgba(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                               uint8_t a) {
  // Starting the product with size_t keeps it from wrapping in 32 bits for large sizes.
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  }
  return pixels;
}

// ---------------------------------------------------------------------------------------
// Running a program

RunResult Run(const std::string& dir, const std::string& stdin_text, const EnvOverrides& env,
              const std::vector<std::string>& args, int timeout_seconds) {
  return RunProgram(TESSELLOR_BINARY, dir, stdin_text, env, args, timeout_seconds);
}

// Works in three stages: prepare the environment, arguments and pipes; fork and pump the three
// streams through one poll loop; then reap the child. One deadline covers both the pumping and the
// wait for exit, and a child still running at that point is killed with its process group.
RunResult RunProgram(const std::string& program, const std::string& dir,
                     const std::string& stdin_text, const EnvOverrides& env,
                     const std::vector<std::string>& args, int timeout_seconds) {
  // A child that exits before reading all of its input must not kill the test with SIGPIPE.
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;

  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Splits at the first "=", so values may contain more of them; an entry with none is dropped.
    size_t eq = entry.find('=');
    if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Set before the overrides are applied, so a test can give NO_COLOR another value, or remove it
  // with an override that holds no value.
  variables["NO_COLOR"] = "1";
  for (const auto& [name, value] : env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : variables) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into env_strings, so they are taken only once that vector is complete: a
  // later push_back could move the strings. The same goes for argv below.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program. If it inherited the write
  // end of its own input, it would not see end of input after the parent closes. The copies dup2
  // makes on 0, 1 and 2 do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    Fail(ErrnoText("pipe2"));
  }
  pid_t pid = fork();
  if (pid < 0) Fail(ErrnoText("fork"));
  if (pid == 0) {
    // The child: its own process group, default SIGPIPE, pipes on 0, 1 and 2.
    setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    if (dup2(in_pipe[0], 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // This runs after chdir, so a relative program path is resolved from dir, and execve does not
    // search PATH. _exit skips exit handlers and stdio buffers copied from the test process; 126
    // marks failed set-up and 127 a failed execve.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  int in_fd = in_pipe[1];
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  // A blocking write could stall on a child that is itself stuck writing to a full output pipe,
  // with nobody draining it.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // With nothing to send, the pipe is closed at once so that the child reads end of input instead
  // of waiting.
  if (stdin_text.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buffer[65536];
  // Ends when both outputs reach end of file, even with input still unsent. A descendant that
  // inherited an output keeps it open, and so keeps the loop going until the deadline.
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // Waits at most a second at a time: with 2500 ms left it asks for 1000. The check above
    // ensures a positive time, since a negative one would make poll wait without limit.
    int ready = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail(ErrnoText("poll"));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = ::write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Done, or the child closed its end: end of input either way.
        if (written == stdin_text.size() || (w < 0 && errno != EAGAIN && errno != EINTR) ||
            (fds[i].revents & (POLLERR | POLLHUP)) != 0) {
          ::close(in_fd);
          // Setting -1 leaves the descriptor out of the next poll set and keeps the clean-up after
          // the loop from closing it twice.
          in_fd = -1;
        }
        continue;
      }
      // A hang-up can be reported while data is still in the pipe, so an output is closed only
      // when read returns 0 or a real error, not on POLLHUP itself.
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0) {
        (fd == out_fd ? result.out : result.err).append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);

  int status = 0;
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // The negative pid above reaches the child's whole group, and the plain pid covers a child
    // that has not made its group yet. The wait then collects the status, so no zombie is left.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    // Both streams are closed; the process may still be finishing. Wait for it, but not
    // for ever: a child that closed its outputs and then hangs is killed too.
    for (;;) {
      // WNOHANG returns at once, which lets the loop compare the clock with the deadline between
      // naps of 2 ms.
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) Fail(ErrnoText("waitpid"));
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      usleep(2000);
    }
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  // A child killed at the deadline normally shows SIGKILL here as well, so timed_out is what tells
  // that case from a kill that came from elsewhere.
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::vector<std::string> Lines(const std::string& stream) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < stream.size()) {
    size_t end = stream.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(stream.substr(start));
      break;
    }
    lines.push_back(stream.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> StripTimestamps(const std::string& stream) {
  if (!stream.empty() && stream.back() != '\n') {
    ADD_FAILURE() << "console stream does not end with a line feed: " << stream;
  }
  // "YYYY/MM/DD HH:MM:SS ": digits everywhere but at these positions.
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  std::vector<std::string> lines = Lines(stream);
  for (std::string& line : lines) {
    // The length test comes first so that line[i] stays in range. Only the shape is checked, not
    // the values: "9999/99/99 99:99:99 " passes.
    bool ok = line.size() >= kShape.size();
    for (size_t i = 0; ok && i < kShape.size(); ++i) {
      ok = kShape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kShape[i];
    }
    if (ok) {
      line.erase(0, kShape.size());
    } else {
      ADD_FAILURE() << "console line without a timestamp: \"" << line << "\"";
    }
  }
  return lines;
}

// ---------------------------------------------------------------------------------------
// Reading pictures

PngImage ReadPng(const std::string& path) {
  // Takes two passes over the same bytes: a walk that records the chunks and the compressed data,
  // then a decode by libspng. On failure, error is set and whatever was filled in before stays, so
  // callers look at error first.
  PngImage image;
  std::vector<uint8_t> bytes = ReadBytes(path, image.error);
  if (!image.error.empty()) return image;

  // The chunk list, walked by hand so a test sees exactly what is in the file.
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) {
    image.error = "not a PNG signature";
    return image;
  }
  for (size_t at = 8; at < bytes.size();) {
    // A chunk has 12 bytes around its data: length, type and CRC, 4 each. This test also keeps the
    // subtraction in the next check from wrapping; with 20 bytes left, a length of up to 8 passes.
    if (bytes.size() - at < 12) {
      image.error = "truncated chunk";
      return image;
    }
    uint32_t length = BigEndian32(&bytes[at]);
    if (length > bytes.size() - at - 12) {
      image.error = "chunk longer than the file";
      return image;
    }
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    chunk.data.assign(bytes.begin() + static_cast<ptrdiff_t>(at + 8),
                      bytes.begin() + static_cast<ptrdiff_t>(at + 8 + length));
    // The image data may be split over several IDAT chunks that form one zlib stream, so their
    // contents are joined in file order.
    if (chunk.type == "IDAT") image.zlib.insert(image.zlib.end(), chunk.data.begin(), chunk.data.end());
    image.chunks.push_back(std::move(chunk));
    // The walk steps over the CRC without checking it. An IHDR of 13 data bytes at offset 8 moves
    // on by 25, to 33.
    at += 12 + size_t{length};
  }

  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  auto fail = [&](int err, const char* step) {
    image.error = std::string(step) + ": " + spng_strerror(err);
    return image;
  };
  if (!ctx) return fail(SPNG_EMEM, "context");
  // A header that claims a side above 65536 pixels becomes an error here instead of a huge
  // allocation further down.
  spng_set_image_limits(ctx.get(), 1u << 16, 1u << 16);
  if (int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return fail(err, "buffer");
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx.get(), &ihdr)) return fail(err, "ihdr");
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.bit_depth = ihdr.bit_depth;
  image.colour_type = ihdr.color_type;
  image.interlace = ihdr.interlace_method;
  size_t size = 0;
  if (int err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return fail(err, "size");
  image.rgba.resize(size);
  // Any colour type comes out as four bytes a pixel, and SPNG_DECODE_TRNS turns a tRNS chunk into
  // alpha. After a failure the partly filled pixels are cleared, so they cannot be taken for a
  // picture.
  if (int err = spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    image.rgba.clear();
    return fail(err, "decode");
  }
  // Read on to IEND so damage after the image data (a bad CRC, say) is reported too.
  if (int err = spng_decode_chunks(ctx.get())) return fail(err, "trailing chunks");
  return image;
}

GifImage ReadGif(const std::string& path) {
  GifImage image;
  std::vector<uint8_t> bytes = ReadBytes(path, image.error);
  if (!image.error.empty()) return image;
  // The signature and version, such as "GIF89a", come from the raw bytes; giflib then opens the
  // file again by name for the rest.
  if (bytes.size() >= 6) image.version.assign(reinterpret_cast<const char*>(bytes.data()), 6);

  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (gif == nullptr) {
    image.error = GifErrorString(err);
    return image;
  }
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  });
  // Loads the whole file into gif's own memory. The lambdas below copy out of it, because closer
  // frees that memory on return.
  if (DGifSlurp(gif) != GIF_OK) {
    image.error = GifErrorString(gif->Error);
    return image;
  }
  auto colours = [](const ColorMapObject* map) {
    std::vector<std::array<uint8_t, 3>> out;
    if (map == nullptr) return out;
    for (int i = 0; i < map->ColorCount; ++i) {
      out.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
    return out;
  };
  auto extensions = [](const ExtensionBlock* blocks, int count) {
    std::vector<GifExtension> out;
    for (int i = 0; i < count; ++i) {
      out.push_back({blocks[i].Function,
                     std::vector<uint8_t>(blocks[i].Bytes, blocks[i].Bytes + blocks[i].ByteCount)});
    }
    return out;
  };
  image.width = gif->SWidth;
  image.height = gif->SHeight;
  image.background_index = gif->SBackGroundColor;
  image.global_colours = colours(gif->SColorMap);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    GifFrame frame;
    frame.left = saved.ImageDesc.Left;
    frame.top = saved.ImageDesc.Top;
    frame.width = saved.ImageDesc.Width;
    frame.height = saved.ImageDesc.Height;
    frame.interlaced = saved.ImageDesc.Interlace;
    frame.local_colours = colours(saved.ImageDesc.ColorMap);
    // Negative sizes count as 0, since converting one straight to size_t would give an enormous
    // count.
    size_t pixels = size_t(std::max(frame.width, 0)) * size_t(std::max(frame.height, 0));
    if (saved.RasterBits != nullptr) frame.indices.assign(saved.RasterBits, saved.RasterBits + pixels);
    frame.extensions = extensions(saved.ExtensionBlocks, saved.ExtensionBlockCount);
    // giflib attaches the extensions that precede an image to that image, so a frame's delay and
    // the file's loop count are both looked for here.
    for (size_t e = 0; e < frame.extensions.size(); ++e) {
      const GifExtension& ext = frame.extensions[e];
      if (ext.function == GRAPHICS_EXT_FUNC_CODE && ext.bytes.size() == 4) {
        frame.has_graphic_control = true;
        // The first byte packs disposal in bits 2 to 4 and the transparency flag in bit 0: 0x09
        // means disposal 2 with a transparent index. Delay is low byte first, in hundredths of a
        // second.
        frame.disposal = (ext.bytes[0] >> 2) & 7;
        frame.delay = ext.bytes[1] | ext.bytes[2] << 8;
        frame.transparent_index = (ext.bytes[0] & 1) != 0 ? ext.bytes[3] : -1;
      }
      static constexpr char kNetscape[] = "NETSCAPE2.0";
      if (ext.function == APPLICATION_EXT_FUNC_CODE && ext.bytes.size() == 11 &&
          std::equal(ext.bytes.begin(), ext.bytes.end(), kNetscape) && e + 1 < frame.extensions.size()) {
        // The count sits in the sub-block after the application name, which giflib stores as a
        // separate continuation entry. Bytes 1, 0x2C, 0x01 give 300; without a matching entry
        // loop_count is not touched.
        const GifExtension& data = frame.extensions[e + 1];
        if (data.function == CONTINUE_EXT_FUNC_CODE && data.bytes.size() == 3 && data.bytes[0] == 1) {
          image.loop_count = data.bytes[1] | data.bytes[2] << 8;
        }
      }
    }
    image.frames.push_back(std::move(frame));
  }
  // Extensions after the last image belong to no frame, so giflib keeps them on the file itself.
  image.trailing_extensions = extensions(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  return image;
}

}  // namespace tessellor::e2e
