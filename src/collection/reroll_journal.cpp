// The reroll journal: a line for people, then one line per edition being replaced:
// "<edition> <SHA-1 of the identity replaced> <SHA-1 of the identity drawn>". The rerender
// journal has the same lines, the identity kept on both sides.
#include "collection/reroll_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "base/logger.hpp"
#include "base/messages.hpp"
#include "workspace/one_of_ones.hpp"

namespace tessellor {
namespace {

// What tells the two journals apart.
struct JournalKind {
  const char* command;
  const char* file;
  // Begins with '#' and ends with a line break, so the reader skips it as a comment and the first
  // entry starts on its own line.
  std::string_view heading;
  const char* problem;
  std::string_view interrupted;  // edition, journal, the command again
  // The reroll's text has a place for the edition and the rerender's has none; FlagInterrupted
  // fills it accordingly.
  std::string_view again;
};

constexpr JournalKind kReroll = {
    "reroll",
    kRerollJournal,
    "# tessellor reroll: editions being replaced (edition, SHA-1 of the artwork replaced, "
    "SHA-1 of the new one); rerun the reroll of these editions\n",
    "interrupted-reroll",
    "edition %v: a reroll was interrupted while replacing it (%v): its pictures may not match "
    "its documents; run %v again",
    "tessellor reroll %v"};
constexpr JournalKind kRerender = {
    "rerender",
    kRerenderJournal,
    "# tessellor rerender: editions being redrawn (edition, SHA-1 of the artwork, twice); "
    "the next tessellor rerender redraws them\n",
    "interrupted-rerender",
    "edition %v: a rerender was interrupted while redrawing it (%v): its still and animation "
    "may be drawn from two configurations; run %v again",
    "tessellor rerender"};
constexpr std::string_view kNotAJournal = "it is not a %v journal";
// Takes the complete "unable to read" message first, then the command, then the journal's path.
constexpr std::string_view kClearIt =
    "%v; no %v wrote it as it is: remove it (rm -r %v) once no tessellor command is running";

// A journal lists a few editions; anything larger is not one of ours.
constexpr uint64_t kLargestJournal = uint64_t{1} << 20;

// Cuts the first line off rest and returns it as a view of the same text. A last line without a
// line break is returned whole and leaves rest empty, which ends the caller's loop.
std::string_view NextLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "<edition>" or "<edition> <replaced> <drawn>"; the digests stay empty for the first.
bool ParseEntry(std::string_view line, uint64_t& edition, std::string_view& replaced,
                std::string_view& drawn) {
  const size_t space = line.find(' ');
  const std::string_view number = line.substr(0, space);
  const auto [last, error] = std::from_chars(number.data(), number.data() + number.size(), edition);
  // The number must fill the whole field: "12a", a number past 64 bits and edition 0 all make the
  // line invalid.
  if (error != std::errc() || last != number.data() + number.size() || edition == 0) return false;
  if (space == std::string_view::npos) return true;
  const std::string_view digests = line.substr(space + 1);
  const size_t second = digests.find(' ');
  if (second == std::string_view::npos) return false;
  replaced = digests.substr(0, second);
  // Everything after the second space lands here, so an extra field makes the text longer than 40
  // characters and fails the digest check. Uppercase digits are refused too, as digests are later
  // compared as text.
  drawn = digests.substr(second + 1);
  auto is_digest = [](std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  };
  return is_digest(replaced) && is_digest(drawn);
}

// With no entries this writes the heading alone, which FlagInterrupted reports as not being a
// journal. A finished command therefore has to remove its journal rather than write an empty one.
Status WriteJournal(const JournalKind& kind, const Folder& output,
                    const std::vector<RerollJournalEntry>& entries) {
  std::string text(kind.heading);
  for (const RerollJournalEntry& entry : entries) {
    // Digests contain no spaces or line breaks, so whatever an identity contains, the line still
    // splits into three fields.
    text += std::to_string(entry.edition) + " " + Sha1Hex(entry.replaced) + " " +
            Sha1Hex(entry.drawn) + "\n";
  }
  return output.WriteFile(kind.file, text);
}

Status RemoveJournal(const JournalKind& kind, const Folder& output) {
  // A journal that is already gone counts as removed, so this can be called without checking for
  // one first.
  if (::unlinkat(output.fd(), kind.file, 0) != 0 && errno != ENOENT) {
    return Status::Error(
        FormatMessage(kUnableToWrite, {output.path() + kind.file, SystemError(errno)}));
  }
  return Status::Ok();
}

// Reads one journal into the collection's problems and stale entries.
void FlagInterrupted(const JournalKind& kind, const Folder& output, Collection& collection) {
  struct stat status {};
  // Links are not followed, so a link pointing nowhere still counts as a journal. Only a name that
  // does not exist ends the check quietly; other failures go on to the read below.
  if (::fstatat(output.fd(), kind.file, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return;
  }
  const std::string path = collection.PathOf(kind.file);
  // Reports the journal as a whole, with edition 0 because no single edition is concerned. Callers
  // return right after it, so a bad journal yields one problem and no entries.
  auto flag_journal = [&](const std::string& reason) {
    collection.problems.push_back(
        {kind.problem, path,
         FormatMessage(kClearIt,
                       {FormatMessage(kUnableToRead, {path, reason}), kind.command, path}),
         0});
  };
  Result<std::string> text = ReadFileBeneath(output, kind.file, kLargestJournal);
  if (!text.ok()) return flag_journal(text.message());
  struct Found {
    uint64_t edition;
    std::string_view replaced, drawn;
  };
  // The digests are views into text, which must stay alive and unchanged until the last loop is
  // done. All lines are parsed before any edition is flagged, so one bad line rejects the journal
  // without leaving half of its entries in the collection.
  std::vector<Found> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = NextLine(rest);
    if (line.empty() || line.front() == '#') continue;
    Found entry{};
    if (!ParseEntry(line, entry.edition, entry.replaced, entry.drawn)) {
      return flag_journal(FormatMessage(kNotAJournal, {kind.command}));
    }
    entries.push_back(entry);
  }
  if (entries.empty()) return flag_journal(FormatMessage(kNotAJournal, {kind.command}));
  // The kind is told by its address, so callers must pass the constant itself; a copy of kRerender
  // would be handled as a reroll.
  const bool redrawn = &kind == &kRerender;
  for (const Found& entry : entries) {
    // An entry without digests cannot be compared with what the edition holds now, so it goes
    // straight to being a problem.
    if (!entry.replaced.empty()) {
      const auto artwork =
          std::find_if(collection.artworks.begin(), collection.artworks.end(),
                       [&](const CollectionArtwork& a) { return a.edition == entry.edition; });
      // An edition no longer in the collection gets an empty text, which equals no 40-digit
      // digest, so its entry ends up stale.
      const std::string held =
          artwork == collection.artworks.end() ? std::string() : Sha1Hex(artwork->identity);
      // A replacement is done once its last document is written; a redraw is known done
      // only when the journal goes.
      if (held == entry.drawn && !redrawn) continue;
      // What remains here is a reroll not yet finished, a redraw, or a mismatch. A redraw has the
      // same digest on both sides, so an edition that still holds its artwork passes this test and
      // is reported; holding anything else makes the entry stale.
      if (held != entry.replaced) {
        (redrawn ? collection.stale_rerender_entries : collection.stale_journal_entries)
            .push_back(entry.edition);
        continue;
      }
    }
    const std::string again =
        redrawn ? std::string(kind.again) : FormatMessage(kind.again, {entry.edition});
    collection.problems.push_back({kind.problem, path,
                                   FormatMessage(kind.interrupted, {entry.edition, path, again}),
                                   entry.edition});
  }
}

}  // namespace

Status WriteRerollJournal(const Folder& output, const std::vector<RerollJournalEntry>& entries) {
  return WriteJournal(kReroll, output, entries);
}

Status RemoveRerollJournal(const Folder& output) { return RemoveJournal(kReroll, output); }

Status WriteRerenderJournal(const Folder& output, const std::vector<RerollJournalEntry>& entries) {
  return WriteJournal(kRerender, output, entries);
}

Status RemoveRerenderJournal(const Folder& output) { return RemoveJournal(kRerender, output); }

// The journals are handled independently: a missing or unreadable reroll journal ends only its own
// call, and the rerender journal is still read. The artworks must be in the collection already,
// since entries are compared with their identities.
void FlagInterruptedReroll(const Folder& output, Collection& collection) {
  FlagInterrupted(kReroll, output, collection);
  FlagInterrupted(kRerender, output, collection);
}

}  // namespace tessellor
