// The workspace check: reads "./config.json" and the layers through the run's own code,
// decodes every element, and gathers everything that would make a run fail or go wrong.
// It creates, changes and removes nothing on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessellor {

enum class Severity { kError, kWarning, kFact };

// A trait whose odds the rules change, in figures (the JSON report carries them as numbers).
struct OddsShift {
  std::string layer;
  std::string value;
  double configured = 0;   // one draw of the layer, without rules
  double under_rules = 0;  // the draw under every rule
  // Under the finding's rule alone, when the finding is about one rule.
  std::optional<double> under_rule;
};

// One element's odds of being drawn in its layer, as a figure (0 to 1).
struct ElementOdds {
  std::string file;
  double odds = 0;
};

// One thing the check found, about one file, folder or configuration key.
struct Finding {
  Severity severity = Severity::kFact;
  std::string kind;                  // stable name for scripts: "unknown-key", "undecodable", ...
  std::string subject;               // the file, folder or key concerned
  std::string message;               // one line for people
  std::vector<std::string> details;  // the files of a group, a layer's odds, ...
  std::vector<OddsShift> odds;       // the figures behind the details of a rule's effect
  std::vector<ElementOdds> element_odds;  // the figures behind a layer's odds details
};

struct CheckReport {
  std::vector<Finding> findings;  // in the order found
  size_t elements = 0;            // element files of all layers
  size_t decoded = 0;             // element files that decoded
  bool HasErrors() const;
};

// Called now and then from the calling thread while elements decode.
using CheckProgress = std::function<void(size_t done, size_t total)>;

struct CheckOptions {
  // The count a run would be given (--count N): the report says what such a run would do
  // to the collection already in the output folder.
  std::optional<uint64_t> count;
  // The export standard the workspace is meant for (--export erc721|metaplex): what that
  // export refuses is an error. Without it, what either would refuse is a warning
  // (metaplex's only where Metadata.solana names a symbol or creators, or the network is
  // "sol").
  std::optional<std::string> export_standard;
  // The configuration's text to check in place of "./config.json" (the studio's edits
  // before they are saved); findings still name the file.
  std::optional<std::string> config_text;
};

// Checks the workspace in the current folder; `threads` decoders at once (0: one per core).
CheckReport CheckWorkspace(const CheckOptions& options = {}, const CheckProgress& progress = {},
                           unsigned threads = 0);

// The report for people: errors, warnings and facts, each under its heading, and a last
// line with the verdict. `colour` adds terminal colours to the headings.
std::string FormatReportText(const CheckReport& report, bool colour);

// The same as one JSON document (ending in a line feed).
std::string FormatReportJson(const CheckReport& report);

// Edit distance between two keys, ignoring ASCII case; exposed for tests.
size_t KeyDistance(std::string_view a, std::string_view b);

}  // namespace tessellor
