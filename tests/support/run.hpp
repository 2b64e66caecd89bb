// Running a program under test: standard input fed, both output streams captured apart,
// the exit status or ending signal reported, and a hang turned into a timeout.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessellor::test_support {

struct RunResult {
  int exit_code = -1;  // the exit status when the process exited, else -1
  int signal = 0;      // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;  // standard output, as written
  std::string err;  // standard error, as written
};

// Environment changes for a run: a value sets the variable, std::nullopt removes it.
using EnvOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How long a run may take before it is killed and reported as timed out.
inline constexpr int kRunTimeoutSeconds = 120;

// Runs the tessellor binary (ProgramUnderTest()) with `args` in `dir`: standard input is
// `stdin_text` followed by end of input, both output streams are captured apart. The
// process is killed after `timeout_seconds` so a hang fails the test instead of blocking.
// NO_COLOR is set unless `env` says otherwise; everything else is inherited.
RunResult Run(const std::string& dir, const std::string& stdin_text, const EnvOverrides& env = {},
              const std::vector<std::string>& args = {}, int timeout_seconds = kRunTimeoutSeconds);
// The same with another program; `program` is a path, not looked up in PATH.
RunResult RunProgram(const std::string& program, const std::string& dir,
                     const std::string& stdin_text, const EnvOverrides& env = {},
                     const std::vector<std::string>& args = {},
                     int timeout_seconds = kRunTimeoutSeconds);

}  // namespace tessellor::test_support
