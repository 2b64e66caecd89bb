// The reroll journal, <output>/.reroll-journal: the editions a reroll is replacing at the
// moment. Between an edition's first new picture and its last new document the journal
// names it, so an interrupted reroll leaves a mark the reader turns into a problem: a new
// still beside an old document cannot be told from the pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "base/files.hpp"
#include "base/status.hpp"
#include "collection/collection.hpp"

namespace tessellor {

inline constexpr const char* kRerollJournal = ".reroll-journal";

// Writes the journal naming `editions` into the output folder (aside, then renamed).
Status WriteRerollJournal(const Folder& output, const std::vector<uint64_t>& editions);
// Removes the journal; one that is not there is no failure.
Status RemoveRerollJournal(const Folder& output);

// Adds an "interrupted-reroll" problem to `collection` for every edition the journal in
// `output` names (a journal that cannot be read is one problem of its own). No journal,
// no problem. Called by the reader.
void FlagInterruptedReroll(const Folder& output, Collection& collection);

}  // namespace tessellor
