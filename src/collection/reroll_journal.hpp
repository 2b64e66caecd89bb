// The reroll journal, <output>/.reroll-journal: the edition a reroll is replacing at the
// moment, with the identity it replaces and the one it writes. Between an edition's first
// new picture and its last new document the journal names it, so an interrupted reroll
// leaves a mark the reader turns into a problem: a new still beside an old document cannot
// be told from the pixels. An entry whose document holds neither identity belongs to a
// collection made again since (a run): it is stale, and readers leave it aside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "collection/collection.hpp"

namespace tessellor {

inline constexpr const char* kRerollJournal = ".reroll-journal";
// A forced rerender's journal, <output>/.rerender-journal: the editions it redraws, each
// with its identity on both sides, from before its first picture to after its last. An
// edition it names is an "interrupted-rerender" problem until the next rerender redraws
// it; one whose document holds another identity is stale, as in the reroll journal.
inline constexpr const char* kRerenderJournal = ".rerender-journal";

struct RerollJournalEntry {
  uint64_t edition = 0;
  std::string replaced;  // the identities (clean strings) of the artwork replaced
  std::string drawn;     // and of the one written in its place
};

// Writes the journal naming `entries` into the output folder (aside, then renamed).
Status WriteRerollJournal(const Folder& output, const std::vector<RerollJournalEntry>& entries);
// Removes the journal; one that is not there is no failure.
Status RemoveRerollJournal(const Folder& output);

// The same for the rerender journal.
Status WriteRerenderJournal(const Folder& output, const std::vector<RerollJournalEntry>& entries);
Status RemoveRerenderJournal(const Folder& output);

// Reads the journal in `output` against `collection` (its artworks read): an entry whose
// edition's document still describes the artwork replaced is an "interrupted-reroll"
// problem; one whose document describes the artwork drawn was finished; one describing
// neither is stale and goes to `collection.stale_journal_entries`. Entries written before
// identities were recorded (an edition alone) are problems. A journal that cannot be read
// or is not a regular file is one problem of its own, saying how to clear it. CRLF line
// ends are read as LF. No journal, nothing. The rerender journal is read the same way.
void FlagInterruptedReroll(const Folder& output, Collection& collection);

}  // namespace tessellor
