// The workspace check. Everything a run decides is decided here by the run's own code:
// the configuration by ReadConfigQuietly (with a path test that creates nothing), the
// catalogue by ScanLayers, the pictures by LoadLayer, the draw by EffectiveWeights, the first
// artwork's canvas by RenderStill. What is added is only the telling.
#include "check/check.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/constants.hpp"
#include "base/folder_lock.hpp"
#include "base/json_document.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "base/utilities.hpp"
#include "check/findings.hpp"
#include "collection/collection.hpp"
#include "collection/edition_list.hpp"
#include "collection/reroll_journal.hpp"
#include "collection/staleness.hpp"
#include "draw/dna.hpp"
#include "draw/groups.hpp"
#include "draw/quotas.hpp"
#include "draw/rules.hpp"
#include "export/documents.hpp"
#include "imaging/decode.hpp"
#include "run/artwork.hpp"
#include "run/layer_cache.hpp"
#include "run/plan.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"
#include "workspace/config_text.hpp"
#include "workspace/groups.hpp"
#include "workspace/one_of_ones.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {

using namespace check;

bool CheckReport::HasErrors() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == Severity::kError; });
}

size_t KeyDistance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

namespace {

// What decoding one element file gave.
struct Decoded {
  Status still;  // a failure holds the still writer's line
  bool is_gif = false;
  int64_t x0 = 0, y0 = 0;
  uint32_t width = 0, height = 0;
};

std::string Quote(std::string_view text) {
  std::string quoted(1, '`');
  quoted.append(text);
  quoted += '`';
  return quoted;
}

std::string FileName(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() ? path.substr(directory.size() + 1) : path;
}

// The "%v" a text holds.
constexpr size_t Placeholders(std::string_view text) {
  size_t count = 0;
  for (size_t at = text.find("%v"); at != std::string_view::npos; at = text.find("%v", at + 2)) {
    ++count;
  }
  return count;
}

// `format` filled with `args`, one for each of its "%v".
template <const std::string_view& format, typename... Args>
std::string Fill(const Args&... args) {
  static_assert(Placeholders(format) == sizeof...(Args), "one argument for each %v");
  return FormatMessage(format, {MessageArg(args)...});
}

// "1 artwork", "2 artworks".
std::string Counted(uint64_t count, const Noun& noun) {
  return std::to_string(count) + " " + std::string(count == 1 ? noun.one : noun.many);
}

class Checker {
 public:
  explicit Checker(CheckReport& report) : report_(report) {}

  // Adds the finding of row `id` about `subject`, its text filled with `args`. The caller
  // may add details and odds to the finding returned, until the next Add.
  template <FindingId id, typename... Args>
  Finding& Add(std::string subject, const Args&... args) {
    constexpr const FindingRow& row = Row(id);
    static_assert(Placeholders(row.text) == sizeof...(Args), "one argument for each %v");
    report_.findings.push_back({row.severity,
                                std::string(row.kind),
                                std::move(subject),
                                FormatMessage(row.text, {MessageArg(args)...}),
                                {},
                                {},
                                {}});
    return report_.findings.back();
  }

 private:
  CheckReport& report_;
};

// The closest key a record takes, when one is near enough to be a slip of the hand.
std::optional<std::string> Suggestion(const std::string& key,
                                      const std::vector<std::string>& known) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& candidate : known) {
    const size_t distance = KeyDistance(key, candidate);
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  if (best.empty() || best_distance > std::max<size_t>(2, key.size() / 3)) return std::nullopt;
  return best;
}

void ReportKeys(const ConfigReading& reading, const ConfigKeys& keys, Checker& out) {
  for (const ConfigKeys::Unknown& unknown : keys.unknown) {
    const std::string path =
        unknown.record.empty() ? unknown.key : unknown.record + "." + unknown.key;
    if (const std::optional<std::string> near = Suggestion(unknown.key, unknown.known)) {
      out.Add<kUnknownKeyNear>(path, Quote(unknown.key), Quote(*near));
    } else {
      out.Add<kUnknownKey>(path, Quote(unknown.key));
    }
  }
  for (const ConfigFallback& fallback : reading.fallbacks) {
    out.Add<kFallback>(
        std::string(fallback.key), fallback.warning,
        fallback.loading == kDefaultingValueQuoted ? Quote(fallback.value) : fallback.value);
  }
}

bool Filled(const ConfigKeys& keys, const std::string& path) {
  return std::find(keys.filled.begin(), keys.filled.end(), path) != keys.filled.end();
}

// Decodes every file once, on `threads` threads, one file at a time per thread.
std::map<std::string, Decoded> DecodeAll(const std::vector<std::string>& paths,
                                         const CheckProgress& progress, unsigned threads) {
  std::vector<Decoded> results(paths.size());
  // One reused picture per worker: decoding grows it to the largest layer once.
  std::vector<imaging::Picture> pictures(std::max(1u, threads));
  const Status decoded = ParallelFor(
      paths.size(), threads,
      [&](size_t i, unsigned worker) {
        imaging::Picture& whole = pictures[worker];
        Decoded& result = results[i];
        LoadedLayer loaded = LoadLayer(paths[i], /*png_only=*/false, &whole);
        if (loaded.failure != LoadFailure::kNone) {
          result.still = Status::Error(
              FormatMessage(loaded.failure == LoadFailure::kOpen ? kUnableToOpen : kUnableToRead,
                            {paths[i], loaded.status.message()}));
        } else {
          result.is_gif = whole.format == imaging::SourceFormat::kGif;
          result.x0 = whole.x0;
          result.y0 = whole.y0;
          result.width = whole.width;
          result.height = whole.height;
        }
        return Status::Ok();
      },
      progress);
  (void)decoded;  // every failure is kept in its file's result instead

  std::map<std::string, Decoded> by_path;
  for (size_t i = 0; i < paths.size(); ++i) by_path.emplace(paths[i], std::move(results[i]));
  return by_path;
}

// A file name's weight written with a fraction ("red^0.5.png"): the whole weight text as
// written. Only the stem before the first "." is read, so the fraction is lost.
std::optional<std::string> FractionalWeight(const std::string& file_name,
                                            const std::string& delimiter) {
  const size_t dot = file_name.find('.');
  if (dot == std::string::npos || dot + 1 >= file_name.size()) return std::nullopt;
  if (!(file_name[dot + 1] >= '0' && file_name[dot + 1] <= '9')) return std::nullopt;
  const size_t at = file_name.rfind(delimiter, dot);
  if (at == std::string::npos) return std::nullopt;
  size_t end = dot + 1;
  while (end < file_name.size() && file_name[end] >= '0' && file_name[end] <= '9') ++end;
  return file_name.substr(at + delimiter.size(), end - at - delimiter.size());
}

// A weight spelled with another tool's delimiter at the end of the stem ("forest#20",
// "hat_3", "red-10"), when the stem holds no configured delimiter: the suffix.
std::optional<std::string> OtherDelimiter(const std::string& file_name,
                                          const std::string& delimiter) {
  const std::string stem = file_name.substr(0, file_name.find('.'));
  if (stem.find(delimiter) != std::string::npos) return std::nullopt;
  size_t digits = stem.size();
  while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
  if (digits == stem.size() || digits < 2) return std::nullopt;
  const char mark = stem[digits - 1];
  if (mark != '#' && mark != '_' && mark != '-') return std::nullopt;
  return stem.substr(digits - 1);
}

std::string Percent(int64_t share, int64_t total) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%",
                100.0 * static_cast<double>(share) / static_cast<double>(total));
  return text;
}

int64_t CanvasSide(double size) {
  if (std::isnan(size) || std::fabs(size) >= 4.0e18) return 0;
  return std::llabs(static_cast<int64_t>(size));
}

std::string Size(const Decoded& d) {
  if (d.x0 != 0 || d.y0 != 0) return Fill<kPictureAt>(d.width, d.height, d.x0, d.y0);
  return Fill<kPictureSize>(d.width, d.height);
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CanWriteInto(const std::string& folder) {
  return IsDirectory(folder) && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The folders a run writes into: what an earlier run left there, and whether they can
// be made or written.
void CheckOutput(const Config& config, Checker& out) {
  const std::string& root = config.OutputDirectory;

  // Without its trailing "/", so that a plain file in its place is seen as one.
  const std::string trimmed = root.size() > 1 ? root.substr(0, root.size() - 1) : root;
  struct stat status {};
  const bool root_exists = ::stat(trimmed.c_str(), &status) == 0;
  if (root_exists && !S_ISDIR(status.st_mode)) {
    out.Add<kOutputNotFolder>(root);
    return;
  }
  if (!root_exists) {
    const size_t slash = trimmed.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : trimmed.substr(0, slash);
    if (!CanWriteInto(parent)) {
      out.Add<kOutputNotCreatable>(root);
    }
    return;
  }
  for (const OutputFolder& folder : kOutputFolders) {
    if (!folder.On(config.Gif.Export, config.Metadata.Export)) continue;
    const std::string path = root + std::string(folder.name);
    if (::stat(path.c_str(), &status) != 0) {
      if (!CanWriteInto(root)) {
        out.Add<kFolderNotCreatable>(path);
      }
      continue;
    }
    if (!CanWriteInto(path)) {
      out.Add<kFolderNotWritable>(path);
    }
  }
}

// The one-of-ones folder, read and checked as the run reads it; with a count, their
// editions placed as a run of that count would place them. The one-of-ones a run places.
uint64_t CheckOneOfOnes(const Config& config, std::optional<uint64_t> count, Checker& out) {
  const OneOfOnesSettings& settings = *config.OneOfOnes;
  Result<OneOfOnesToPlace> read = PlanOneOfOnes(config, {});
  if (!read.ok()) {
    out.Add<kOneOfOnesUnreadable>(settings.Directory, read.message());
    return 0;
  }
  if (settings.Editions.empty()) {
    out.Add<kOneOfOnesAtRandom>(settings.Directory, read->artworks.size(),
                                FormatPath(settings.Directory));
  } else {
    out.Add<kOneOfOnesListed>(settings.Directory, read->artworks.size(),
                              FormatPath(settings.Directory));
  }
  if (count) {
    std::mt19937_64 random;
    Result<std::vector<uint64_t>> placed = PlanEditions(*read, 1, *count, random);
    if (!placed.ok()) {
      out.Add<kOneOfOnesUnplaceable>(settings.Directory, placed.message());
    }
  }
  return read->artworks.size();
}

// The quotas: each layer's counts beside the different artworks that can hold them, the
// counts of a run they allow (the run's `one_of_ones` counted in), and with --count whether
// a run of that count meets them (by drawing it, as a run would, when several layers or
// hidden ones take quotas). The most a run offers under them, or nothing when they allow
// no run.
std::optional<uint64_t> CheckQuotas(const Config& config, const std::vector<Layer>& layers,
                                    std::optional<uint64_t> count, uint64_t one_of_ones,
                                    Checker& out) {
  Result<Quotas> compiled = PlanQuotas(config, layers);
  if (!compiled.ok()) {
    out.Add<kQuotasUnmeetable>("quotas", compiled.message());
    return std::nullopt;
  }
  const Quotas& quotas = *compiled;
  std::vector<std::string> details;
  for (const QuotaLayer& layer : quotas.Layers()) {
    std::string line =
        layer.hidden ? Fill<kQuotaHiddenLayer>(layer.name) : Fill<kQuotaLayer>(layer.name);
    for (const QuotaName& name : layer.names) {
      line += Fill<kQuotaName>(name.name, name.count, name.capacity);
    }
    line += layer.rest_drawable ? kQuotaRestDrawn : kQuotaRestNone;
    details.push_back(std::move(line));
  }
  const Result<QuotaRange> range = PlanQuotaRange(quotas, one_of_ones);
  if (!range.ok()) {
    out.Add<kQuotasUnmeetable>("quotas", range.message()).details = std::move(details);
    return std::nullopt;
  }
  out.Add<kQuotas>("quotas", range->least, range->largest).details = std::move(details);
  if (count) {
    Status fits = PlanQuotaCount(quotas, *count, one_of_ones);
    const uint64_t drawn = *count > one_of_ones ? *count - one_of_ones : 0;
    if (fits.ok() && drawn > 0) {
      RandomGenerator random(0);
      Result<std::vector<DNA>> run = quotas.DrawRun(drawn, {}, random);
      if (!run.ok()) fits = Status::Error(FormatMessage(kUnableToMeetQuotas, {run.message()}));
    }
    if (!fits.ok()) {
      out.Add<kQuotasCountUnmet>("quotas", fits.message());
    } else {
      out.Add<kQuotasCountMet>("quotas", *count);
    }
  }
  return quotas.Largest();
}

// The collection an earlier run left in the output folder, read as every command reads
// it: what a new run would do to it, and every problem the reader finds. A grouped
// collection is read against `groups` (and takes no rules or quotas).
void CheckCollection(const Config& config, const std::vector<Layer>& layers,
                     std::optional<uint64_t> count, const TraitRules* rules, Checker& out,
                     const std::vector<CatalogueGroup>* groups = nullptr) {
  const Result<FolderLock> lock =
      FolderLock::Take(config.OutputDirectory, config.OutputDirectory, LockMode::kShared);
  if (!lock.ok()) {
    out.Add<kCollectionBusy>(config.OutputDirectory, lock.message());
    return;
  }
  Result<Collection> read =
      groups ? ReadCollection(config, *groups) : ReadCollection(config, layers);
  if (!read.ok()) {
    out.Add<kCollectionUnreadable>(config.OutputDirectory, read.message());
    return;
  }
  const Collection& collection = *read;
  if (collection.empty()) return;
  const uint64_t held = collection.artworks.size();
  const uint64_t highest = collection.highest_edition();
  // A warning only when the run of the given count would leave earlier artworks mixed in
  // with the new ones; otherwise (no count, or one replacing them all) a fact.
  std::string replaces(kRunOfNReplaces);
  bool mixes = false;
  if (count) {
    const uint64_t replaced = std::min(*count, highest);
    replaces = Fill<kRunOfCountReplaces>(*count, replaced);
    mixes = replaced < highest;
    if (replaced + 1 == highest) {
      replaces += Fill<kLeavesMixedIn>(Fill<kEdition>(highest));
    } else if (replaced < highest) {
      replaces += Fill<kLeavesMixedIn>(Fill<kEditions>(replaced + 1, highest));
    }
  }
  if (mixes) {
    out.Add<kOutputNotEmpty>(config.OutputDirectory, Counted(held, kArtworks), highest, replaces);
  } else {
    out.Add<kOutputHeld>(config.OutputDirectory, Counted(held, kArtworks), highest, replaces);
  }
  for (const CollectionProblem& problem : collection.problems) {
    out.Add<kCollectionProblem>(problem.subject, problem.message).kind += problem.kind;
  }
  if (!collection.stale_journal_entries.empty()) {
    std::string editions;
    for (const uint64_t edition : collection.stale_journal_entries) {
      editions += (editions.empty() ? "" : ", ") + std::to_string(edition);
    }
    if (collection.stale_journal_entries.size() == 1) {
      out.Add<kStaleJournalEntry>(collection.PathOf(kRerollJournal), editions);
    } else {
      out.Add<kStaleJournalEntries>(collection.PathOf(kRerollJournal), editions);
    }
  }
  if (!collection.stale_rerender_entries.empty()) {
    std::string editions;
    for (const uint64_t edition : collection.stale_rerender_entries) {
      editions += (editions.empty() ? "" : ", ") + std::to_string(edition);
    }
    out.Add<kStaleRerenderEntries>(collection.PathOf(kRerenderJournal), editions);
  }
  if (rules != nullptr && !rules->Empty()) {
    std::vector<std::string> details;
    for (const CollectionArtwork& artwork : collection.artworks) {
      if (artwork.elements.size() != layers.size()) continue;
      DNA dna;
      for (size_t l = 0; l < layers.size(); ++l) {
        dna.Bases.push_back(MakeBase(layers[l], &layers[l].Elements[artwork.elements[l]]));
      }
      if (const std::optional<size_t> rule = rules->BrokenRule(dna)) {
        details.push_back(Fill<kEditionBreaksRule>(artwork.edition, *rule));
      }
    }
    if (!details.empty()) {
      out.Add<kCollectionBreaksRules>(config.OutputDirectory,
                                      Counted(details.size(), kArtworksBreak))
          .details = std::move(details);
    }
  }
  if (!config.Quotas.empty() && !groups) {
    for (const MissedQuota& missed : FindMissedQuotas(config, layers, collection)) {
      out.Add<kCollectionMissesQuota>(config.OutputDirectory, DescribeMissedQuota(missed));
    }
  }
  std::vector<std::string> future;
  const std::vector<StaleArtwork> stale = groups ? FindStaleArtworks(collection, *groups, &future)
                                                 : FindStaleArtworks(collection, layers, &future);
  if (!future.empty()) {
    out.Add<kElementFilesInFuture>(config.LayersDirectory, DescribeFutureFiles(future)).details =
        future;
  }
  if (const std::optional<std::string> newer = ConfigNewerThanStills(collection)) {
    out.Add<kConfigNewerThanStills>(std::string(CONFIG_FILE), *newer);
  }
  if (!stale.empty()) {
    // One line per changed file, with the editions it touches.
    std::vector<std::pair<std::string, std::vector<uint64_t>>> by_file;
    for (const StaleArtwork& artwork : stale) {
      auto found = std::find_if(by_file.begin(), by_file.end(), [&](const auto& entry) {
        return entry.first == artwork.changed_file;
      });
      if (found == by_file.end()) found = by_file.insert(by_file.end(), {artwork.changed_file, {}});
      found->second.push_back(artwork.edition);
    }
    std::vector<std::string> details;
    for (const auto& [file, editions] : by_file) {
      details.push_back(Fill<kFileStale>(file, Counted(editions.size(), kArtworks),
                                         editions.size() == 1 ? "edition" : "editions",
                                         NameEditions(editions, kStaleEditionsNamed)));
    }
    out.Add<kCollectionStale>(config.OutputDirectory, Counted(stale.size(), kArtworksAre)).details =
        std::move(details);
  }
}

// `list_key` names the configured list of the layers ("layers", or a group's); a layer of
// `settings` with `part_of` has no weights or, unless given one, opacity of its own.
void CheckLayers(const Config& config, const ConfigKeys& keys, const std::vector<LayerScan>& scans,
                 const std::map<std::string, Decoded>& decoded, Checker& out,
                 const std::string& list_key, const std::vector<LayerSettings>& settings) {
  const int64_t canvas_w = CanvasSide(config.Artwork.Width);
  const int64_t canvas_h = CanvasSide(config.Artwork.Height);
  const std::string canvas = Fill<kPictureSize>(canvas_w, canvas_h);

  for (size_t l = 0; l < scans.size(); ++l) {
    const LayerScan& scan = scans[l];
    const Layer& layer = scan.layer;
    const std::string key = list_key + "[" + std::to_string(l) + "]";
    const bool part = l < settings.size() && !settings[l].PartOf.empty();
    for (const std::string& fault : scan.faults) {
      if (scan.listed) {
        out.Add<kBadWeight>(scan.directory, fault);
      } else {
        out.Add<kLayerUnlistable>(scan.directory, fault);
      }
    }
    if (!scan.listed) continue;

    if (GetOpacity(layer.Opacity) == 0 && !(part && !settings[l].OpacityGiven)) {
      const std::string opacity = key + ".opacity";
      if (Filled(keys, opacity)) {
        out.Add<kInvisibleLayer>(opacity, Quote(layer.Name));
      } else {
        out.Add<kInvisibleLayerUnset>(opacity, Quote(layer.Name));
      }
    }
    if (layer.Elements.empty()) {
      out.Add<kEmptyLayer>(scan.directory, Quote(layer.Name));
      continue;
    }

    // A part is drawn with its parent's element, by name: its own weights count for nothing.
    const std::vector<int64_t> shares = part ? std::vector<int64_t>() : EffectiveWeights(layer);
    if (shares.empty() && !part) {
      out.Add<kUndrawableLayer>(scan.directory, layer.Name, kWeightsNotPositive);
    }
    int64_t total = 0;
    for (int64_t share : shares) total += share;

    std::map<std::string, std::vector<std::string>> by_name;
    std::vector<std::string> larger, smaller, odds;
    std::vector<ElementOdds> odds_figures;
    for (size_t e = 0; e < layer.Elements.size(); ++e) {
      const Element& element = layer.Elements[e];
      const std::string file = FileName(element.Path, scan.directory);
      const bool drawn = part || (!shares.empty() && shares[e] > 0);
      by_name[element.Name].push_back(file);

      if (!file.empty() && file[0] == '.') {
        out.Add<kHiddenFile>(element.Path, Quote(layer.Name));
      }
      if (const std::optional<std::string> fraction = FractionalWeight(file, config.Delimitter)) {
        if (drawn) {
          out.Add<kFractionalWeight>(element.Path, Quote(*fraction), element.Weight);
        } else {
          out.Add<kFractionalWeightNeverDrawn>(element.Path, Quote(*fraction), element.Weight);
        }
      } else if (!drawn && !shares.empty()) {
        out.Add<kNeverDrawn>(element.Path, element.Weight);
      }
      if (const std::optional<std::string> suffix = OtherDelimiter(file, config.Delimitter)) {
        out.Add<kOtherDelimiter>(element.Path, Quote(*suffix), Quote(config.Delimitter),
                                 Quote(element.Name));
      }

      if (drawn && !part) {
        odds.push_back(file + ": " + Percent(shares[e], total));
        odds_figures.push_back({file, static_cast<double>(shares[e]) / static_cast<double>(total)});
      }

      auto found = decoded.find(element.Path);
      if (found == decoded.end()) continue;
      const Decoded& picture = found->second;
      if (!picture.still.ok()) {
        Finding& finding = out.Add<kUndecodable>(element.Path, picture.still.message());
        if (!drawn) {
          finding.severity = Severity::kWarning;
          finding.message += kNeverDrawnNote;
        }
        continue;
      }
      if (config.Gif.Export && picture.is_gif) {
        Finding& finding = out.Add<kGifNotPng>(
            element.Path, FormatMessage(kUnableToRead, {element.Path, imaging::NOT_A_PNG_ERROR}));
        if (!drawn) finding.severity = Severity::kWarning;
      }
      if (canvas_w > 0 && canvas_h > 0) {
        const int64_t x1 = picture.x0 + picture.width, y1 = picture.y0 + picture.height;
        if (picture.x0 < 0 || picture.y0 < 0 || x1 > canvas_w || y1 > canvas_h) {
          larger.push_back(file + " (" + Size(picture) + ")");
        }
        if (picture.x0 > 0 || picture.y0 > 0 || x1 < canvas_w || y1 < canvas_h) {
          smaller.push_back(file + " (" + Size(picture) + ")");
        }
      }
    }

    for (const auto& [name, files] : by_name) {
      if (files.size() < 2) continue;
      out.Add<kSharedName>(scan.directory, files.size(), Quote(name)).details = files;
    }
    if (!larger.empty()) {
      out.Add<kSizeLarger>(scan.directory, larger.size(), canvas).details = std::move(larger);
    }
    if (!smaller.empty()) {
      out.Add<kSizeSmaller>(scan.directory, smaller.size(), canvas).details = std::move(smaller);
    }
    if (!odds.empty() && !part) {
      const size_t drawable = odds.size(), all = layer.Elements.size();
      Finding& finding =
          layer.ByPassDNA
              ? out.Add<kOddsOutsideIdentity>(scan.directory, Quote(layer.Name), drawable, all)
              : out.Add<kOdds>(scan.directory, Quote(layer.Name), drawable, all);
      finding.details = std::move(odds);
      finding.element_odds = std::move(odds_figures);
    }
  }
}

// An odds as the check writes it: two decimals, and a positive odds too small for them
// never shown as 0.
std::string OddsText(double odds) {
  if (odds > 0 && odds < 0.00005) return "<0.01%";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", odds * 100);
  return text;
}

// More than a tenth of the configured odds away from them.
bool Moved(double configured, double odds) {
  return configured > 0 && std::fabs(odds - configured) > configured / 10;
}

// What the rules do to the odds: per rule, the traits that rule alone moves by more than a
// tenth (with their odds under every rule), the traits only the rules together move, and
// every trait the rules leave no artwork for.
void ReportRuleEffects(const Config& config, const std::vector<Layer>& layers,
                       const TraitRules& rules, Checker& out) {
  // Compiled without rules, the same programme gives the configured odds.
  Result<TraitRules> plain = TraitRules::Compile({}, layers);
  if (!plain.ok()) return;
  struct Trait {
    size_t layer;
    std::string value;
    double configured;
    double under_rules;
    bool named = false;  // by a rule's own finding
  };
  std::vector<Trait> traits;
  for (size_t l = 0; l < layers.size(); ++l) {
    std::vector<std::string> seen;
    for (const Element& element : layers[l].Elements) {
      if (std::find(seen.begin(), seen.end(), element.Name) != seen.end()) continue;
      seen.push_back(element.Name);
      const double configured = plain->OddsUnderRules(l, element.Name).value_or(0);
      if (configured <= 0) continue;
      traits.push_back(
          {l, element.Name, configured, rules.OddsUnderRules(l, element.Name).value_or(0)});
    }
  }
  auto detail = [&layers](const Trait& trait) {
    return Fill<kRuleOddsDetail>(layers[trait.layer].Name, trait.value, OddsText(trait.configured),
                                 OddsText(trait.under_rules));
  };
  auto shift = [&layers](const Trait& trait) {
    return OddsShift{layers[trait.layer].Name, trait.value, trait.configured, trait.under_rules,
                     std::nullopt};
  };
  for (size_t r = 0; r < config.Rules.size(); ++r) {
    Result<TraitRules> alone = TraitRules::Compile({config.Rules[r]}, layers);
    if (!alone.ok()) continue;
    std::vector<std::string> details;
    std::vector<OddsShift> shifts;
    for (Trait& trait : traits) {
      const double odds = alone->OddsUnderRules(trait.layer, trait.value).value_or(0);
      if (!Moved(trait.configured, odds)) continue;
      trait.named = true;
      details.push_back(detail(trait));
      shifts.push_back(shift(trait));
      shifts.back().under_rule = odds;
    }
    const std::string subject = "rules[" + std::to_string(r) + "]";
    Finding& finding = shifts.empty()
                           ? out.Add<kRuleOddsUnmoved>(subject)
                           : out.Add<kRuleOdds>(subject, Counted(shifts.size(), kTraits));
    finding.details = std::move(details);
    finding.odds = std::move(shifts);
  }
  std::vector<std::string> details;
  std::vector<OddsShift> shifts;
  for (const Trait& trait : traits) {
    if (trait.named || !Moved(trait.configured, trait.under_rules)) continue;
    details.push_back(detail(trait));
    shifts.push_back(shift(trait));
  }
  if (!shifts.empty()) {
    Finding& together = out.Add<kRulesOdds>("rules");
    together.details = std::move(details);
    together.odds = std::move(shifts);
  }
  for (const Trait& trait : traits) {
    if (trait.under_rules > 0) continue;
    out.Add<kRulesExclude>("rules", Quote(layers[trait.layer].Name), Quote(trait.value),
                           OddsText(trait.configured))
        .odds.push_back(shift(trait));
  }
}

// What export --standard would refuse in the settings, through export's own checks.
void CheckPublishing(const Config& config, const std::optional<std::string>& standard,
                     Checker& out) {
  const SolanaSettings& solana = config.Metadata.Solana;
  const bool solana_meant = config.Metadata.Network == "sol" ||
                            (solana.Creators && !solana.Creators->empty()) ||
                            !solana.Symbol.empty();
  auto add = [&](const char* name, const std::vector<std::string>& problems) {
    const std::string subject = std::string("export --standard ") + name;
    for (const std::string& problem : problems) {
      if (standard) {
        out.Add<kExportSettingError>(subject, problem);
      } else {
        out.Add<kExportSettingWarning>(subject, problem);
      }
    }
  };
  if (!standard || *standard == "erc721") add("erc721", Erc721SettingsProblems(config, nullptr));
  if ((!standard && solana_meant) || standard == "metaplex") {
    std::vector<std::string> problems = MetaplexSettingsProblems(config);
    for (std::string& problem : MetaplexNameProblems(config, {})) {
      problems.push_back(std::move(problem));
    }
    add("metaplex", problems);
  }
}

}  // namespace

// "0.4": a time in ticks of `time_base` as seconds, to the millisecond, without trailing
// zeros.
std::string Seconds(uint64_t ticks, uint32_t time_base) {
  const uint64_t milliseconds = (ticks * 1000 + time_base / 2) / std::max(1u, time_base);
  std::string text = std::to_string(milliseconds / 1000);
  if (const uint64_t rest = milliseconds % 1000; rest != 0) {
    char fraction[5];
    std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(rest));
    std::string digits(fraction);
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  return text;
}

// The video formats against the canvas and the timeline: what their encoders cannot take
// is refused before a run, and the MP4's padding of an odd canvas said.
void CheckVideos(const Config& config, const AnimationTimeline& timeline, Checker& out) {
  imaging::FrameStreamHeader header;
  header.width =
      static_cast<uint32_t>(std::min<int64_t>(CanvasSide(config.Artwork.Width), UINT32_MAX));
  header.height =
      static_cast<uint32_t>(std::min<int64_t>(CanvasSide(config.Artwork.Height), UINT32_MAX));
  header.fps = timeline.fps;
  header.frames = timeline.frames;
  // A canvas of no pixels has a finding of its own.
  if (header.width == 0 || header.height == 0) return;
  for (const std::string& name : config.Animation->Formats) {
    const AnimationFormat* format = FindAnimationFormat(name);
    if (format == nullptr || !format->video) continue;
    if (Status usable = imaging::CheckVideo(*format->video, header); !usable.ok()) {
      out.Add<kVideoRefused>("animation.formats", usable.message());
      continue;
    }
    const imaging::VideoSize size =
        imaging::VideoSizeFor(*format->video, header.width, header.height);
    if (size.width != header.width || size.height != header.height) {
      const bool both = size.width != header.width && size.height != header.height;
      out.Add<kVideoPadded>("animation.formats",
                            std::to_string(header.width) + " x " + std::to_string(header.height),
                            std::to_string(size.width) + " x " + std::to_string(size.height),
                            both                         ? "column and one row"
                            : size.width != header.width ? "column"
                                                         : "row");
    }
  }
}

// The animated elements and the timeline: each element file and frame folder read as the
// run reads it, the hostile ones refused by name. Returns the paths whose still reading
// does not apply (frame folders, animated WebP), and in `read` how many of those were read.
std::vector<std::string> CheckAnimation(const Config& config, const std::vector<LayerScan>& scans,
                                        size_t& read, Checker& out) {
  std::vector<std::string> not_stills;
  const AnimationReading reading = AnimationReadingOf(config);
  LayerScratch scratch;
  std::vector<TimelineElement> elements;
  bool refused = false;
  for (const LayerScan& scan : scans) {
    for (const std::string& folder : scan.skipped_folders) {
      out.Add<kSkippedFolder>(folder, Quote(scan.layer.Name));
    }
    for (const Element& element : scan.layer.Elements) {
      if (element.FrameFolder) not_stills.push_back(element.Path);
      Result<std::optional<TimelineElement>> element_read =
          ReadTimelineElement(element.Path, reading, scratch);
      if (!element_read.ok()) {
        out.Add<kAnimationRefused>(element.Path, element_read.message());
        refused = true;
        continue;
      }
      if (!*element_read) continue;
      const TimelineElement& animated = **element_read;
      if (animated.kind == imaging::AnimationKind::kWebp) not_stills.push_back(element.Path);
      if (animated.kind == imaging::AnimationKind::kWebp || element.FrameFolder) ++read;
      out.Add<kAnimatedElement>(element.Path, imaging::AnimationKindName(animated.kind),
                                animated.frames,
                                Seconds(animated.loop.ticks(), animated.loop.time_base()));
      elements.push_back(animated);
    }
  }
  if (refused) return not_stills;
  Result<AnimationTimeline> settled = SettleTimeline(*config.Animation, elements);
  if (!settled.ok()) {
    out.Add<kAnimationRefused>("animation.still_frame", settled.message());
    return not_stills;
  }
  const AnimationTimeline& timeline = *settled;
  bool all_fit = true;
  for (const TimelineElement& element : timeline.elements) {
    all_fit = all_fit && imaging::LoopFitsLength(element.loop, timeline.frames, timeline.fps);
  }
  const std::string_view rule = timeline.frames_configured  ? kFramesConfigured
                                : timeline.elements.empty() ? kFramesNoLoops
                                : all_fit                   ? kFramesLeastCommon
                                                            : kFramesLongest;
  std::string formats;
  for (const std::string& format : config.Animation->Formats) {
    formats += (formats.empty() ? "" : ", ") + format;
  }
  const std::string length = Seconds(timeline.frames, timeline.fps);
  out.Add<kTimeline>("animation", timeline.frames, timeline.fps, length, rule, timeline.still_frame,
                     formats, config.Animation->Quality, config.Animation->Repeat);
  for (const TimelineElement& element : timeline.elements) {
    if (!imaging::LoopFitsLength(element.loop, timeline.frames, timeline.fps)) {
      out.Add<kLoopJump>(element.path, Seconds(element.loop.ticks(), element.loop.time_base()),
                         length);
    }
  }
  CheckVideos(config, timeline, out);
  if (config.Gif.Export && !timeline.elements.empty()) {
    out.Add<kGifExportAnimated>("gif.export", timeline.elements.size());
  }
  return not_stills;
}

namespace {

// The layers of every group, their parts, each group's share and what a run offers.
void CheckGroupedWorkspace(const CheckOptions& options, const CheckProgress& progress,
                           unsigned threads, const ConfigReading& reading, const ConfigKeys& keys,
                           Checker& out) {
  const Config& config = reading.config;
  std::vector<GroupScan> scans = ScanGroups(config);
  std::vector<std::string> paths;
  bool all_listed = true;
  size_t layer_count = 0, element_count = 0;
  for (const GroupScan& group : scans) {
    for (const LayerScan& scan : group.layers) {
      all_listed = all_listed && scan.listed;
      ++layer_count;
      element_count += scan.layer.Elements.size();
      for (const Element& element : scan.layer.Elements) paths.push_back(element.Path);
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const size_t element_files = paths.size();
  size_t decodes = 0;
  // Animated elements are read as the run reads them, every group's on one timeline.
  if (config.Animation) {
    std::vector<LayerScan> all;
    for (const GroupScan& group : scans)
      all.insert(all.end(), group.layers.begin(), group.layers.end());
    for (const std::string& path : CheckAnimation(config, all, decodes, out)) {
      paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    }
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::map<std::string, Decoded> decoded = DecodeAll(paths, progress, threads);
  for (const auto& [path, picture] : decoded) decodes += picture.still.ok();
  auto on_off = [](bool on) { return on ? "on" : "off"; };
  out.Add<kWorkspace>(std::string(CONFIG_FILE), layer_count, element_count, config.LayersDirectory,
                      config.OutputDirectory, Quote(config.Delimitter),
                      CanvasSide(config.Artwork.Width), CanvasSide(config.Artwork.Height),
                      on_off(config.Gif.Export), on_off(config.Metadata.Export));
  out.Add<kDecoded>(config.LayersDirectory, decodes, element_files);
  std::vector<CatalogueGroup> groups;
  for (size_t g = 0; g < scans.size(); ++g) {
    const GroupSettings& settings = config.Groups[g];
    const std::string list_key = "groups[" + std::to_string(g) + "].layers";
    CheckLayers(config, keys, scans[g].layers, decoded, out, list_key, settings.Layers);
    std::vector<Layer> layers;
    for (const LayerScan& scan : scans[g].layers) layers.push_back(scan.layer);
    groups.push_back(MakeCatalogueGroup(settings, std::move(layers)));
    const CatalogueGroup& group = groups.back();
    // A part's file whose name no element of its parent has is never drawn.
    for (size_t l = 0; l < group.Layers.size(); ++l) {
      if (!group.PartOf[l]) continue;
      const Layer& parent = group.Layers[*group.PartOf[l]];
      for (const Element& element : group.Layers[l].Elements) {
        const bool matched =
            std::any_of(parent.Elements.begin(), parent.Elements.end(),
                        [&](const Element& other) { return other.Name == element.Name; });
        if (!matched) {
          out.Add<kPartUnmatched>(element.Path, Quote(parent.Name), Quote(element.Name),
                                  Quote(group.Layers[l].Name));
        }
      }
    }
  }
  if (Status refused = RefuseWithGroups(config); !refused.ok()) {
    out.Add<kGroupsRefused>("groups", refused.message());
  }
  CheckOutput(config, out);
  if (!all_listed) return;
  bool drawable = true;
  for (const CatalogueGroup& group : groups) {
    if (FindUndrawableLayer(group.Traits)) drawable = false;
  }
  uint64_t offered = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const CatalogueGroup& group = groups[g];
    const uint64_t identities = drawable ? GroupIdentities(group) : 0;
    const std::string subject = "groups[" + std::to_string(g) + "]";
    const uint64_t share =
        group.Count ? *group.Count : static_cast<uint64_t>(MaximumCount(group.Traits));
    offered = share > UINT64_MAX - offered ? UINT64_MAX : offered + share;
    if (!drawable) continue;
    if (group.Count && *group.Count > identities) {
      out.Add<kGroupCountUnmet>(subject, Quote(group.Name), identities, *group.Count);
    } else if (group.Count) {
      out.Add<kGroupCapacity>(subject, Quote(group.Name), identities,
                              ": its count of " + std::to_string(*group.Count) + " fits");
    } else {
      out.Add<kGroupCapacity>(subject, Quote(group.Name), identities,
                              ", drawn by weight " + std::to_string(group.Weight));
    }
  }
  // Two hidden groups whose documents name the same traits, each with a name in common,
  // can give two artworks that only their pictures tell apart.
  for (size_t a = 0; a < groups.size(); ++a) {
    for (size_t b = a + 1; b < groups.size(); ++b) {
      if (!groups[a].Hidden || !groups[b].Hidden) continue;
      const std::vector<Layer>& x = groups[a].Traits;
      const std::vector<Layer>& y = groups[b].Traits;
      bool alike = x.size() == y.size();
      for (size_t l = 0; alike && l < x.size(); ++l) {
        alike = x[l].Name == y[l].Name &&
                std::any_of(x[l].Elements.begin(), x[l].Elements.end(), [&](const Element& e) {
                  return std::any_of(y[l].Elements.begin(), y[l].Elements.end(),
                                     [&](const Element& f) { return f.Name == e.Name; });
                });
      }
      if (alike) {
        out.Add<kHiddenGroupsAlike>("groups", Quote(groups[a].Name), Quote(groups[b].Name));
      }
    }
  }
  if (drawable) {
    out.Add<kDifferentArtworks>("groups", GroupCountRange(groups).largest);
    out.Add<kCountOffered>("groups", std::min<uint64_t>(offered, INT64_MAX));
  }
  CheckCollection(config, {}, options.count, nullptr, out, &groups);
}

}  // namespace

CheckReport CheckWorkspace(const CheckOptions& options, const CheckProgress& progress,
                           unsigned threads) {
  CheckReport report;
  Checker out(report);

  ConfigKeys keys;
  ConfigReading reading =
      options.config_text ? ReadConfigTextQuietly(*options.config_text, PathWouldBeUsable, &keys)
                          : ReadConfigQuietly(PathWouldBeUsable, &keys);
  if (!reading.status.ok()) {
    out.Add<kConfigUnreadable>(std::string(CONFIG_FILE), CONFIG_FILE, reading.status.message());
    return report;
  }
  const Config& config = reading.config;
  ReportKeys(reading, keys, out);

  if (!config.Groups.empty()) {
    CheckGroupedWorkspace(options, progress, threads, reading, keys, out);
    return report;
  }
  const std::vector<LayerScan> scans = ScanLayers(config);
  std::vector<Layer> layers;
  std::vector<std::string> paths;
  bool all_listed = true;
  for (const LayerScan& scan : scans) {
    layers.push_back(scan.layer);
    all_listed = all_listed && scan.listed;
    for (const Element& element : scan.layer.Elements) paths.push_back(element.Path);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  report.elements = paths.size();
  // Animated elements are read as the run reads them; frame folders and animated WebP
  // files have no still reading.
  if (config.Animation) {
    size_t read = 0;
    for (const std::string& path : CheckAnimation(config, scans, read, out)) {
      paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    }
    report.decoded += read;
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::map<std::string, Decoded> decoded = DecodeAll(paths, progress, threads);
  for (const auto& [path, picture] : decoded) {
    if (picture.still.ok()) ++report.decoded;
  }

  size_t element_count = 0;
  for (const Layer& layer : layers) element_count += layer.Elements.size();
  auto on_off = [](bool on) { return on ? "on" : "off"; };
  out.Add<kWorkspace>(std::string(CONFIG_FILE), layers.size(), element_count,
                      config.LayersDirectory, config.OutputDirectory, Quote(config.Delimitter),
                      CanvasSide(config.Artwork.Width), CanvasSide(config.Artwork.Height),
                      on_off(config.Gif.Export), on_off(config.Metadata.Export));
  out.Add<kDecoded>(config.LayersDirectory, report.decoded, report.elements);
  if (config.Layers.empty()) out.Add<kNoLayers>("layers");
  CheckLayers(config, keys, scans, decoded, out, "layers", config.Layers);

  const int64_t maximum = all_listed ? MaximumCount(layers) : 0;
  if (all_listed && maximum == 0) {
    out.Add<kZeroCount>("layers");
  }
  const bool zero_width = CanvasSide(config.Artwork.Width) == 0;
  const bool zero_height = CanvasSide(config.Artwork.Height) == 0;
  if (maximum > 0 && (zero_width || zero_height)) {
    // Named by its key rather than by the encoder's failure at the first still.
    if (zero_width) out.Add<kZeroCanvas>("artwork.width", "artwork.width");
    if (zero_height) out.Add<kZeroCanvas>("artwork.height", "artwork.height");
  } else if (maximum > 0) {
    // The first artwork's canvas and background, through the still writer itself: an
    // artwork without layers meets every failure that does not come from a layer file.
    RenderedImage first = RenderStill(DNA{}, config, 0);
    if (first.failure) {
      out.Add<kFirstArtwork>(
          first.file_path,
          FormatMessage(first.failure->message, {first.failure->subject, first.failure->error}));
    }
  }
  CheckOutput(config, out);
  CheckPublishing(config, options.export_standard, out);
  const uint64_t one_of_ones = config.OneOfOnes ? CheckOneOfOnes(config, options.count, out) : 0;
  // The rules as the run compiles them, when it would draw at all.
  std::optional<Result<TraitRules>> rules;
  if (all_listed && maximum > 0) rules = PlanRules(config, layers);
  const TraitRules* followed = rules && rules->ok() && !(*rules)->Empty() ? &**rules : nullptr;
  if (all_listed) CheckCollection(config, layers, options.count, followed, out);

  if (all_listed) {
    // The count a run offers, as the run works it out: at most what the quotas allow,
    // plus the one-of-ones.
    std::optional<uint64_t> offered = static_cast<uint64_t>(maximum);
    std::optional<size_t> at;
    if (maximum > 0 && !FindUndrawableLayer(layers)) {
      at = report.findings.size();
      out.Add<kDifferentArtworks>("layers", CountDistinctIdentities(layers));
      if (rules && !rules->ok()) {
        out.Add<kRulesUnfollowable>("rules", rules->message());
      } else if (followed != nullptr) {
        out.Add<kRulesCapacity>("rules", followed->Capacity());
        ReportRuleEffects(config, layers, *followed, out);
      }
      // Quotas are counted under the rules, so only rules that a run takes are followed.
      if (!config.Quotas.empty() && !(rules && !rules->ok())) {
        const std::optional<uint64_t> largest =
            CheckQuotas(config, layers, options.count, one_of_ones, out);
        offered = largest ? std::min(*offered, *largest) : largest;
      }
    }
    if (offered) {
      const uint64_t count =
          *offered > UINT64_MAX - one_of_ones ? UINT64_MAX : *offered + one_of_ones;
      out.Add<kCountOffered>("layers", std::min<uint64_t>(count, INT64_MAX));
      // Told before the figures it sums up.
      if (at)
        std::rotate(report.findings.begin() + static_cast<std::ptrdiff_t>(*at),
                    report.findings.end() - 1, report.findings.end());
    }
  }
  return report;
}

namespace {

// Control characters in names (a hostile file name may hold escape sequences) are shown
// as \xNN so they cannot drive the terminal.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatReportText(const CheckReport& report, bool colour) {
  std::string text;
  size_t errors = 0, warnings = 0;
  for (const Heading& group : kHeadings) {
    size_t count = 0;
    std::string body;
    for (const Finding& f : report.findings) {
      if (f.severity != group.severity) continue;
      ++count;
      body += "  " + Printable(f.subject) + ": " + Printable(f.message) + "\n";
      for (const std::string& detail : f.details) body += "      " + Printable(detail) + "\n";
    }
    if (group.severity == Severity::kError) errors = count;
    if (group.severity == Severity::kWarning) warnings = count;
    if (count == 0) continue;
    if (!text.empty()) text += "\n";
    const std::string heading =
        colour ? std::string(group.colour) + std::string(group.text) + std::string(kColourEnd)
               : std::string(group.text);
    text += Fill<kHeadingCount>(heading, count) + body;
  }
  const std::string verdict =
      errors > 0 ? Fill<kVerdictFail>(Counted(errors, kErrors), Counted(warnings, kWarnings))
                 : Fill<kVerdictSucceed>(Counted(errors, kErrors), Counted(warnings, kWarnings));
  return text + "\n" + verdict;
}

std::string FormatReportJson(const CheckReport& report) {
  nlohmann::json document = nlohmann::json::object();
  document["ok"] = !report.HasErrors();
  document["elements"] = report.elements;
  document["decoded"] = report.decoded;
  nlohmann::json& errors = document["errors"] = nlohmann::json::array();
  nlohmann::json& warnings = document["warnings"] = nlohmann::json::array();
  nlohmann::json& facts = document["facts"] = nlohmann::json::array();
  for (const Finding& f : report.findings) {
    nlohmann::json item = {{"kind", f.kind}, {"subject", f.subject}, {"message", f.message}};
    if (!f.details.empty()) item["details"] = f.details;
    if (!f.element_odds.empty()) {
      nlohmann::json& odds = item["element_odds"] = nlohmann::json::array();
      for (const ElementOdds& element : f.element_odds) {
        odds.push_back({{"file", element.file}, {"odds", element.odds}});
      }
    }
    if (!f.odds.empty()) {
      nlohmann::json& odds = item["odds"] = nlohmann::json::array();
      for (const OddsShift& shift : f.odds) {
        nlohmann::json entry = {{"layer", shift.layer},
                                {"value", shift.value},
                                {"configured", shift.configured},
                                {"under_rules", shift.under_rules}};
        if (shift.under_rule) entry["under_this_rule"] = *shift.under_rule;
        odds.push_back(std::move(entry));
      }
    }
    (f.severity == Severity::kError     ? errors
     : f.severity == Severity::kWarning ? warnings
                                        : facts)
        .push_back(std::move(item));
  }
  // Names that are not UTF-8 come out with U+FFFD in their place, never as broken JSON.
  return DumpDocument(document);
}

}  // namespace tessellor
