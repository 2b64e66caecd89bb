// The manual page, docs/tessellor.1, as man and groff render it: every command the program's
// --help lists has an entry of its own under COMMANDS, and groff has nothing to warn about.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/workspace.hpp"

namespace tessellor {
namespace {

using test_support::RunProgram;
using test_support::RunResult;

const std::string kManPage = std::string(TESSELLOR_SOURCE_DIR) + "/docs/tessellor.1";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The commands `tessellor --help` names: the word after "tessellor" on each usage line,
// when it is a word and not an option ("check", "export", ...).
std::set<std::string> CommandsOfHelp() {
  test_support::TempWorkspace ws;
  RunResult help = test_support::Run(ws.dir(), "", {}, {"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  std::set<std::string> commands;
  const std::regex usage(R"(^(usage:)? +tessellor ([a-z][a-z-]*)\b)");
  for (const std::string& line : SplitLines(help.out)) {
    std::smatch match;
    if (std::regex_search(line, match, usage)) commands.insert(match[2]);
  }
  return commands;
}

// The lines of one section of the rendered page: from its heading to the next heading.
std::vector<std::string> Section(const std::vector<std::string>& page, const std::string& name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : page) {
    const bool heading = !line.empty() && line[0] != ' ';
    if (heading)
      inside = line == name;
    else if (inside)
      section.push_back(line);
  }
  return section;
}

RunResult RenderWithMan() {
  if (access("/usr/bin/man", X_OK) != 0) {
    ADD_FAILURE() << "/usr/bin/man is missing: scripts/install-deps.sh installs man-db";
    return {};
  }
  test_support::TempWorkspace ws;
  return RunProgram(
      "/usr/bin/man", ws.dir(), "",
      {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LANG", "C.UTF-8"}},
      {"-l", kManPage});
}

TEST(ManPage, EveryCommandHasAnEntryOfItsOwn) {
  const std::set<std::string> commands = CommandsOfHelp();
  // The help's usage lines name every command; fewer means the help changed shape.
  ASSERT_THAT(commands,
              ::testing::IsSupersetOf({"check", "report", "export", "init", "rerender", "reroll"}));
  RunResult man = RenderWithMan();
  ASSERT_EQ(man.exit_code, 0) << man.err;
  const std::vector<std::string> entries = Section(SplitLines(man.out), "COMMANDS");
  ASSERT_FALSE(entries.empty()) << man.out;

  // An entry's tag starts at the section's indent (7 columns) and its paragraph is indented
  // further, so a command that runs into the paragraph before it is not found here.
  auto tags_of = [&entries](const std::string& tag) {
    const std::regex pattern("^ {7}" + tag);
    int found = 0;
    for (const std::string& line : entries) found += std::regex_search(line, pattern) ? 1 : 0;
    return found;
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(tags_of("tessellor +" + command + "( |$)"), 1) << "tessellor " << command;
  }
  // The run's own entries: the bare program, with --seed, with --continue.
  for (const char* run : {"tessellor$", "tessellor +--seed ", "tessellor +--continue$"}) {
    EXPECT_EQ(tags_of(run), 1) << run;
  }
}

TEST(ManPage, RendersWithoutWarnings) {
  RunResult man = RenderWithMan();
  EXPECT_EQ(man.exit_code, 0);
  EXPECT_EQ(man.err, "");

  // groff with every warning on, output thrown away: only its complaints are left.
  ASSERT_EQ(access("/usr/bin/groff", X_OK), 0)
      << "/usr/bin/groff is missing: scripts/install-deps.sh installs groff-base";
  test_support::TempWorkspace ws;
  RunResult groff = RunProgram("/usr/bin/groff", ws.dir(), "", {{"LANG", "C.UTF-8"}},
                               {"-man", "-Tutf8", "-ww", "-z", kManPage});
  EXPECT_EQ(groff.exit_code, 0);
  EXPECT_EQ(groff.err, "");
}

}  // namespace
}  // namespace tessellor
