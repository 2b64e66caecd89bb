// The reroll journal: one edition per line after a line for people.
#include "collection/reroll_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "base/logger.hpp"
#include "base/messages.hpp"

namespace tessellor {
namespace {

constexpr std::string_view kJournalHeading =
    "# tessellor reroll: editions being replaced; rerun the reroll of these editions\n";
constexpr std::string_view kInterrupted =
    "edition %v: a reroll was interrupted while replacing it (%v): its pictures may not match "
    "its documents; run tessellor reroll %v again";
constexpr std::string_view kNotAJournal = "it is not a reroll journal";

// A journal lists a few editions; anything larger is not one of ours.
constexpr uint64_t kLargestJournal = uint64_t{1} << 20;

}  // namespace

Status WriteRerollJournal(const Folder& output, const std::vector<uint64_t>& editions) {
  std::string text(kJournalHeading);
  for (uint64_t edition : editions) text += std::to_string(edition) + "\n";
  return output.WriteFile(kRerollJournal, text);
}

Status RemoveRerollJournal(const Folder& output) {
  if (::unlinkat(output.fd(), kRerollJournal, 0) != 0 && errno != ENOENT) {
    return Status::Error(
        FormatMessage(kUnableToWrite, {output.path() + kRerollJournal, SystemError(errno)}));
  }
  return Status::Ok();
}

void FlagInterruptedReroll(const Folder& output, Collection& collection) {
  struct stat status {};
  if (::fstatat(output.fd(), kRerollJournal, &status, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT) {
    return;
  }
  const std::string path = collection.PathOf(kRerollJournal);
  auto flag_journal = [&](const std::string& reason) {
    collection.problems.push_back(
        {"interrupted-reroll", path, FormatMessage(kUnableToRead, {path, reason}), 0});
  };
  Result<std::string> text = ReadFileBeneath(output, kRerollJournal, kLargestJournal);
  if (!text.ok()) return flag_journal(text.message());
  std::string_view rest = *text;
  bool any = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    uint64_t edition = 0;
    const auto [last, error] = std::from_chars(line.data(), line.data() + line.size(), edition);
    if (error != std::errc() || last != line.data() + line.size() || edition == 0) {
      return flag_journal(std::string(kNotAJournal));
    }
    collection.problems.push_back({"interrupted-reroll", path,
                                   FormatMessage(kInterrupted, {edition, path, edition}), edition});
    any = true;
  }
  if (!any) flag_journal(std::string(kNotAJournal));
}

}  // namespace tessellor
