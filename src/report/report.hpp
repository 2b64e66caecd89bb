// Writing a collection's report into <output>/report/: the two CSV files, the thumbnails
// (made on a small fixed pool of threads), the contact sheet and the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "report/artworks.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor::report {

struct ReportOptions {
  size_t preview = 100;  // artworks on the contact sheet (the first ones, by edition)
  uint32_t thumb = 128;  // side of the square each thumbnail fits in, in pixels
  // A grouped collection (its trait types from GroupedTraitTypes): each group draws its own
  // traits with its own weights, so the report gives counts and shares, and no configured
  // odds or expected counts over the types merged from several groups.
  bool grouped = false;
};

// Called on the calling thread, about five times a second while thumbnails are made and
// once more when they are all done, with the count done so far.
using ProgressCallback = std::function<void(size_t done, size_t total)>;

// "<output>/report/".
std::string ReportDirectory(const Config& config);

// What the report found worth telling at once.
// A value whose count in the collection is not the exact count "quotas" asks for.
struct MissedQuota {
  std::string type;
  std::string value;
  int64_t count = 0;
  uint64_t quota = 0;
};

struct ReportSummary {
  // The values whose count falls outside the band a run of this size gives in 99% of runs
  // (see DescribeOutsideBands): a damaged or mixed collection, or a fault.
  std::vector<std::string> outside_band;
  // Set when the collection holds more artworks than the layers and rules allow different
  // ones (rules added after it was made): no band exists for its size. The number allowed.
  std::optional<uint64_t> allowed_fewer;
  std::vector<MissedQuota> missed_quotas;
};

// Writes traits.csv, rarity.csv, thumbs/<stem>.png for every artwork, preview.png and
// index.html under ReportDirectory. Only that folder is written; `artworks` must be a
// reading of ReadCollection for `layers`. A failure holds the message (which file, what
// went wrong). The configuration's trait rules give the odds under the rules and, with the
// collection's size, the expected bands; rules the run would refuse are the failure.
//
// Folders it did not make: report/ or report/thumbs/ that is a symbolic link or not a
// folder is refused before anything is written. Every file is written aside and renamed
// over its name, so a symbolic link at a file's name is replaced, never written through,
// and a full disk or an interruption leaves each file as it was or complete; the parts an
// interrupted report left are removed first.
Result<ReportSummary> WriteReport(const Config& config, const std::vector<Layer>& layers,
                                  const std::vector<ArtworkRecord>& artworks,
                                  const ReportOptions& options, const ProgressCallback& progress,
                                  unsigned threads);

}  // namespace tessellor::report
