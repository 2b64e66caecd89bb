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
#include "collection/collection.hpp"
#include "collection/reroll_journal.hpp"
#include "collection/staleness.hpp"
#include "draw/dna.hpp"
#include "draw/quotas.hpp"
#include "draw/rules.hpp"
#include "imaging/decode.hpp"
#include "run/artwork.hpp"
#include "run/layer_cache.hpp"
#include "run/plan.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"
#include "workspace/one_of_ones.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {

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
  std::string still_error;  // the still writer's failure line, or empty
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

class Checker {
 public:
  explicit Checker(CheckReport& report) : report_(report) {}

  void Add(Severity severity, std::string kind, std::string subject, std::string message,
           std::vector<std::string> details = {}) {
    report_.findings.push_back({severity,
                                std::move(kind),
                                std::move(subject),
                                std::move(message),
                                std::move(details),
                                {}});
  }
  void Add(Finding finding) { report_.findings.push_back(std::move(finding)); }

 private:
  CheckReport& report_;
};

// The closest key a record takes, when one is near enough to be a slip of the hand.
std::string Suggestion(const std::string& key, const std::vector<std::string>& known) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& candidate : known) {
    const size_t distance = KeyDistance(key, candidate);
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  if (best.empty() || best_distance > std::max<size_t>(2, key.size() / 3)) return {};
  return best;
}

void ReportKeys(const ConfigReading& reading, const ConfigKeys& keys, Checker& out) {
  for (const ConfigKeys::Unknown& unknown : keys.unknown) {
    const std::string path =
        unknown.record.empty() ? unknown.key : unknown.record + "." + unknown.key;
    std::string message =
        "key " + Quote(unknown.key) + " is not read by a run: it is skipped with its value";
    if (std::string near = Suggestion(unknown.key, unknown.known); !near.empty()) {
      message += " (did you mean " + Quote(near) + "?)";
    }
    out.Add(Severity::kWarning, "unknown-key", path, std::move(message));
  }
  for (const ConfigFallback& fallback : reading.fallbacks) {
    out.Add(Severity::kWarning, "fallback", std::string(fallback.key),
            "a run warns \"" + std::string(fallback.warning) + "\" and uses " +
                (fallback.loading == kDefaultingValueQuoted ? "`" + fallback.value + "`"
                                                            : fallback.value) +
                " instead");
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
          result.still_error =
              FormatMessage(loaded.failure == LoadFailure::kOpen ? kUnableToOpen : kUnableToRead,
                            {paths[i], loaded.status.message()});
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
// written, or empty. Only the stem before the first "." is read, so the fraction is lost.
std::string FractionalWeight(const std::string& file_name, const std::string& delimiter) {
  const size_t dot = file_name.find('.');
  if (dot == std::string::npos || dot + 1 >= file_name.size()) return {};
  if (!(file_name[dot + 1] >= '0' && file_name[dot + 1] <= '9')) return {};
  const size_t at = file_name.rfind(delimiter, dot);
  if (at == std::string::npos) return {};
  size_t end = dot + 1;
  while (end < file_name.size() && file_name[end] >= '0' && file_name[end] <= '9') ++end;
  return file_name.substr(at + delimiter.size(), end - at - delimiter.size());
}

// A weight spelled with another tool's delimiter at the end of the stem ("forest#20",
// "hat_3", "red-10"), when the stem holds no configured delimiter: the suffix, or empty.
std::string OtherDelimiter(const std::string& file_name, const std::string& delimiter) {
  const std::string stem = file_name.substr(0, file_name.find('.'));
  if (stem.find(delimiter) != std::string::npos) return {};
  size_t digits = stem.size();
  while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
  if (digits == stem.size() || digits < 2) return {};
  const char mark = stem[digits - 1];
  if (mark != '#' && mark != '_' && mark != '-') return {};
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
  std::string text = std::to_string(d.width) + "x" + std::to_string(d.height);
  if (d.x0 != 0 || d.y0 != 0) text += " at " + std::to_string(d.x0) + "," + std::to_string(d.y0);
  return text;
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
    out.Add(Severity::kError, "output-unusable", root,
            "the output directory is not a folder: a run fails at its first artwork");
    return;
  }
  if (!root_exists) {
    const size_t slash = trimmed.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : trimmed.substr(0, slash);
    if (!CanWriteInto(parent)) {
      out.Add(Severity::kError, "output-unusable", root,
              "the output directory cannot be created: a run fails at its first artwork");
    }
    return;
  }
  for (const OutputFolder& folder : kOutputFolders) {
    if (!folder.On(config.Gif.Export, config.Metadata.Export)) continue;
    const std::string path = root + std::string(folder.name);
    if (::stat(path.c_str(), &status) != 0) {
      if (!CanWriteInto(root)) {
        out.Add(Severity::kError, "output-unusable", path,
                "this folder cannot be created: a run fails at its first artwork");
      }
      continue;
    }
    if (!CanWriteInto(path)) {
      out.Add(Severity::kError, "output-unusable", path,
              "no files can be written into this folder: a run fails at its first artwork");
    }
  }
}

// The one-of-ones folder, read and checked as the run reads it; with a count, their
// editions placed as a run of that count would place them.
void CheckOneOfOnes(const Config& config, std::optional<uint64_t> count, Checker& out) {
  const OneOfOnesSettings& settings = *config.OneOfOnes;
  Result<OneOfOnesToPlace> read = PlanOneOfOnes(config, {});
  if (!read.ok()) {
    out.Add(Severity::kError, "one-of-ones", settings.Directory, read.message());
    return;
  }
  out.Add(Severity::kFact, "one-of-ones", settings.Directory,
          std::to_string(read->artworks.size()) + " one-of-ones in " +
              FormatPath(settings.Directory) +
              (settings.Editions.empty() ? ", on editions drawn at random"
                                         : ", on the editions listed"));
  if (count) {
    std::mt19937_64 random;
    Result<std::vector<uint64_t>> placed = PlanEditions(*read, 1, *count, random);
    if (!placed.ok()) {
      out.Add(Severity::kError, "one-of-ones", settings.Directory, placed.message());
    }
  }
}

// The quotas: each layer's counts beside the different artworks that can hold them, the
// counts of a run they allow, and with --count whether a run of that count meets them (by
// drawing it, as a run would, when several layers or hidden ones take quotas).
void CheckQuotas(const Config& config, const std::vector<Layer>& layers,
                 std::optional<uint64_t> count, Checker& out) {
  Result<Quotas> compiled = PlanQuotas(config, layers);
  if (!compiled.ok()) {
    out.Add(Severity::kError, "quotas", "quotas", compiled.message());
    return;
  }
  const Quotas& quotas = *compiled;
  std::vector<std::string> details;
  for (const QuotaLayer& layer : quotas.Layers()) {
    std::string line = layer.name + (layer.hidden ? " (hidden): " : ": ");
    for (const QuotaName& name : layer.names) {
      line += name.name + " exactly " + std::to_string(name.count) + " (of " +
              std::to_string(name.capacity) + " different artworks with it), ";
    }
    line += layer.rest_drawable ? "the other elements share the rest by their weights"
                                : "no other element can be drawn";
    details.push_back(std::move(line));
  }
  const uint64_t least = quotas.Least();
  const uint64_t largest = quotas.Largest();
  if (least > largest) {
    out.Add(Severity::kError, "quotas", "quotas",
            FormatMessage(kUnableToMeetQuotas, {quotas.CheckCount(largest).message()}),
            std::move(details));
    return;
  }
  out.Add(Severity::kFact, "quotas", "quotas",
          "a run under the quotas takes from " + std::to_string(least) + " to " +
              std::to_string(largest) + " artworks",
          std::move(details));
  if (!count) return;
  Status fits = quotas.CheckCount(*count);
  if (fits.ok() && *count > 0) {
    RandomGenerator random(0);
    Result<std::vector<DNA>> run = quotas.DrawRun(*count, {}, random);
    if (!run.ok()) fits = run.status();
  }
  if (!fits.ok()) {
    out.Add(Severity::kError, "quotas-count", "quotas",
            FormatMessage(kUnableToMeetQuotas, {fits.message()}));
  } else {
    out.Add(Severity::kFact, "quotas-count", "quotas",
            "a run of " + std::to_string(*count) + " meets every quota");
  }
}

// The collection an earlier run left in the output folder, read as every command reads
// it: what a new run would do to it, and every problem the reader finds.
void CheckCollection(const Config& config, const std::vector<Layer>& layers,
                     std::optional<uint64_t> count, const TraitRules* rules, Checker& out) {
  const Result<FolderLock> lock =
      FolderLock::Take(config.OutputDirectory, config.OutputDirectory, LockMode::kShared);
  if (!lock.ok()) {
    out.Add(Severity::kError, "collection-busy", config.OutputDirectory, lock.message());
    return;
  }
  Result<Collection> read = ReadCollection(config, layers);
  if (!read.ok()) {
    out.Add(Severity::kWarning, "collection-unreadable", config.OutputDirectory, read.message());
    return;
  }
  const Collection& collection = *read;
  if (collection.empty()) return;
  const uint64_t held = collection.artworks.size();
  const uint64_t highest = collection.highest_edition();
  std::string message = "holds " + std::to_string(held) + (held == 1 ? " artwork" : " artworks") +
                        " of an earlier run (editions up to " + std::to_string(highest) + "): ";
  if (count) {
    const uint64_t replaced = std::min(*count, highest);
    message += "a run of " + std::to_string(*count) + " would replace editions 1 to " +
               std::to_string(replaced);
    if (replaced + 1 == highest) {
      message += " and leave edition " + std::to_string(highest) + " mixed in with the new ones";
    } else if (replaced < highest) {
      message += " and leave editions " + std::to_string(replaced + 1) + " to " +
                 std::to_string(highest) + " mixed in with the new ones";
    }
  } else {
    message +=
        "a run of N artworks replaces editions 1 to N and leaves the later ones mixed in with "
        "the new ones";
  }
  message += "; tessellor --continue extends the collection instead";
  out.Add(Severity::kWarning, "output-not-empty", config.OutputDirectory, std::move(message));
  for (const CollectionProblem& problem : collection.problems) {
    out.Add(Severity::kWarning, "collection-" + problem.kind, problem.subject, problem.message);
  }
  if (!collection.stale_journal_entries.empty()) {
    std::string editions;
    for (const uint64_t edition : collection.stale_journal_entries) {
      editions += (editions.empty() ? "" : ", ") + std::to_string(edition);
    }
    const bool one = collection.stale_journal_entries.size() == 1;
    out.Add(Severity::kWarning, "collection-stale-journal", collection.PathOf(kRerollJournal),
            "left by a reroll of an earlier collection: " +
                std::string(one ? "edition " : "editions ") + editions +
                (one ? " holds neither the artwork it replaced nor the new one"
                     : " hold neither the artworks it replaced nor the new ones") +
                "; it is ignored, and the next tessellor reroll clears it");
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
        details.push_back("edition " + std::to_string(artwork.edition) + " breaks rules[" +
                          std::to_string(*rule) + "]");
      }
    }
    if (!details.empty()) {
      out.Add(Severity::kWarning, "collection-breaks-rules", config.OutputDirectory,
              std::to_string(details.size()) +
                  (details.size() == 1 ? " artwork breaks" : " artworks break") +
                  " the rules (made before a rule was added?): tessellor --continue keeps "
                  "them and never draws them again",
              std::move(details));
    }
  }
  std::vector<std::string> future;
  const std::vector<StaleArtwork> stale = FindStaleArtworks(collection, layers, &future);
  if (!future.empty()) {
    out.Add(Severity::kWarning, "element-files-in-future", config.LayersDirectory,
            DescribeFutureFiles(future), future);
  }
  if (const std::optional<std::string> newer = ConfigNewerThanStills(collection)) {
    out.Add(Severity::kWarning, "config-newer-than-stills", std::string(CONFIG_FILE), *newer);
  }
  if (!stale.empty()) {
    std::vector<std::string> details;
    for (const StaleArtwork& artwork : stale) {
      details.push_back("edition " + std::to_string(artwork.edition) + ": " + artwork.changed_file +
                        " changed after its still");
    }
    out.Add(Severity::kWarning, "collection-stale", config.OutputDirectory,
            std::to_string(stale.size()) + (stale.size() == 1 ? " artwork is" : " artworks are") +
                " older than the element files they are drawn from: tessellor rerender redraws "
                "them (export refuses them until then)",
            std::move(details));
  }
}

void CheckLayers(const Config& config, const ConfigKeys& keys, const std::vector<LayerScan>& scans,
                 const std::map<std::string, Decoded>& decoded, Checker& out) {
  const int64_t canvas_w = CanvasSide(config.Artwork.Width);
  const int64_t canvas_h = CanvasSide(config.Artwork.Height);
  const std::string canvas = std::to_string(canvas_w) + "x" + std::to_string(canvas_h);

  for (size_t l = 0; l < scans.size(); ++l) {
    const LayerScan& scan = scans[l];
    const Layer& layer = scan.layer;
    const std::string key = "layers[" + std::to_string(l) + "]";
    for (const std::string& fault : scan.faults) {
      out.Add(Severity::kError, scan.listed ? "bad-weight" : "layer-unlistable", scan.directory,
              fault);
    }
    if (!scan.listed) continue;

    if (GetOpacity(layer.Opacity) == 0) {
      const bool written = Filled(keys, key + ".opacity");
      out.Add(
          Severity::kWarning, "invisible-layer", key + ".opacity",
          "layer " + Quote(layer.Name) +
              (written ? " has an opacity that draws nothing" : " has no `opacity`, so it is 0") +
              ": every element is drawn fully transparent");
    }
    if (layer.Elements.empty()) {
      out.Add(Severity::kWarning, "empty-layer", scan.directory,
              "layer " + Quote(layer.Name) + " has no element files: a run offers 0 artworks");
      continue;
    }

    const std::vector<int64_t> shares = EffectiveWeights(layer);
    if (shares.empty()) {
      out.Add(Severity::kError, "undrawable-layer", scan.directory,
              FormatMessage(
                  kUnableToDraw,
                  {layer.Name, "its weights must add up to a positive number within 64 bits"}));
    }
    int64_t total = 0;
    for (int64_t share : shares) total += share;

    std::map<std::string, std::vector<std::string>> by_name;
    std::vector<std::string> larger, smaller, odds;
    for (size_t e = 0; e < layer.Elements.size(); ++e) {
      const Element& element = layer.Elements[e];
      const std::string file = FileName(element.Path, scan.directory);
      const bool drawn = !shares.empty() && shares[e] > 0;
      by_name[element.Name].push_back(file);

      if (!file.empty() && file[0] == '.') {
        out.Add(Severity::kWarning, "hidden-file", element.Path,
                "hidden file: a run takes it as an element of layer " + Quote(layer.Name));
      }
      const std::string fraction = FractionalWeight(file, config.Delimitter);
      if (!fraction.empty()) {
        out.Add(Severity::kWarning, "fractional-weight", element.Path,
                "weights are whole numbers: " + Quote(fraction) + " is read as " +
                    std::to_string(element.Weight) + (drawn ? "" : ", so it is never drawn"));
      } else if (!drawn && !shares.empty()) {
        out.Add(Severity::kWarning, "never-drawn", element.Path,
                "weight " + std::to_string(element.Weight) + ": this element is never drawn");
      }
      if (std::string suffix = OtherDelimiter(file, config.Delimitter); !suffix.empty()) {
        out.Add(Severity::kWarning, "other-delimiter", element.Path,
                Quote(suffix) + " looks like a weight, but the delimiter is " +
                    Quote(config.Delimitter) + ": the element is named " + Quote(element.Name) +
                    " with weight 1");
      }

      if (drawn) odds.push_back(file + ": " + Percent(shares[e], total));

      auto found = decoded.find(element.Path);
      if (found == decoded.end()) continue;
      const Decoded& picture = found->second;
      if (!picture.still_error.empty()) {
        out.Add(drawn ? Severity::kError : Severity::kWarning, "undecodable", element.Path,
                picture.still_error + (drawn ? "" : " (never drawn, so a run does not meet it)"));
        continue;
      }
      if (config.Gif.Export && picture.is_gif) {
        out.Add(drawn ? Severity::kError : Severity::kWarning, "gif-not-png", element.Path,
                FormatMessage(kUnableToRead, {element.Path, imaging::NOT_A_PNG_ERROR}) +
                    " (gif export takes PNG layers only)");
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
      out.Add(Severity::kWarning, "shared-name", scan.directory,
              std::to_string(files.size()) + " elements are named " + Quote(name) +
                  ": they count as one identity",
              files);
    }
    if (!larger.empty()) {
      out.Add(Severity::kWarning, "size-larger", scan.directory,
              std::to_string(larger.size()) + " pictures reach beyond the " + canvas +
                  " canvas: they are cropped",
              larger);
    }
    if (!smaller.empty()) {
      out.Add(Severity::kWarning, "size-smaller", scan.directory,
              std::to_string(smaller.size()) + " pictures do not cover the " + canvas + " canvas",
              smaller);
    }
    if (!odds.empty()) {
      out.Add(Severity::kFact, "odds", scan.directory,
              "layer " + Quote(layer.Name) + ": " + std::to_string(odds.size()) + " of " +
                  std::to_string(layer.Elements.size()) + " elements can be drawn" +
                  (layer.ByPassDNA ? " (not part of the identity)" : ""),
              odds);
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
    return layers[trait.layer].Name + " " + trait.value + ": " + OddsText(trait.configured) +
           " -> " + OddsText(trait.under_rules) + " under the rules";
  };
  auto shift = [&layers](const Trait& trait) {
    return OddsShift{layers[trait.layer].Name, trait.value, trait.configured, trait.under_rules,
                     std::nullopt};
  };
  for (size_t r = 0; r < config.Rules.size(); ++r) {
    Result<TraitRules> alone = TraitRules::Compile({config.Rules[r]}, layers);
    if (!alone.ok()) continue;
    Finding finding{Severity::kFact, "rule-odds", "rules[" + std::to_string(r) + "]", "", {}, {}};
    for (Trait& trait : traits) {
      const double odds = alone->OddsUnderRules(trait.layer, trait.value).value_or(0);
      if (!Moved(trait.configured, odds)) continue;
      trait.named = true;
      finding.details.push_back(detail(trait));
      finding.odds.push_back(shift(trait));
      finding.odds.back().under_rule = odds;
    }
    const size_t moved = finding.odds.size();
    finding.message = moved == 0
                          ? "it moves no trait's odds by more than a tenth"
                          : "it moves the odds of " + std::to_string(moved) +
                                (moved == 1 ? " trait" : " traits") + " by more than a tenth";
    out.Add(std::move(finding));
  }
  Finding together{Severity::kFact,
                   "rules-odds",
                   "rules",
                   "together the rules move these odds by more than a tenth, no rule alone does",
                   {},
                   {}};
  for (const Trait& trait : traits) {
    if (trait.named || !Moved(trait.configured, trait.under_rules)) continue;
    together.details.push_back(detail(trait));
    together.odds.push_back(shift(trait));
  }
  if (!together.odds.empty()) out.Add(std::move(together));
  for (const Trait& trait : traits) {
    if (trait.under_rules > 0) continue;
    Finding finding{Severity::kWarning,
                    "rules-exclude",
                    "rules",
                    "no artwork the rules allow has " + Quote(layers[trait.layer].Name) + " " +
                        Quote(trait.value) + " (configured " + OddsText(trait.configured) +
                        "): it is never drawn",
                    {},
                    {shift(trait)}};
    out.Add(std::move(finding));
  }
}

}  // namespace

CheckReport CheckWorkspace(const CheckOptions& options, const CheckProgress& progress,
                           unsigned threads) {
  CheckReport report;
  Checker out(report);

  ConfigKeys keys;
  ConfigReading reading = ReadConfigQuietly(PathWouldBeUsable, &keys);
  if (!reading.status.ok()) {
    out.Add(Severity::kError, "config-unreadable", std::string(CONFIG_FILE),
            FormatMessage(kUnableToRead, {CONFIG_FILE, reading.status.message()}));
    return report;
  }
  const Config& config = reading.config;
  ReportKeys(reading, keys, out);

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
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::map<std::string, Decoded> decoded = DecodeAll(paths, progress, threads);
  for (const auto& [path, picture] : decoded) {
    if (picture.still_error.empty()) ++report.decoded;
  }

  size_t element_count = 0;
  for (const Layer& layer : layers) element_count += layer.Elements.size();
  std::string exports = std::string(config.Gif.Export ? "gif export on" : "gif export off") +
                        (config.Metadata.Export ? ", json export on" : ", json export off");
  out.Add(Severity::kFact, "workspace", std::string(CONFIG_FILE),
          std::to_string(layers.size()) + " layers and " + std::to_string(element_count) +
              " elements in " + config.LayersDirectory + ", output to " + config.OutputDirectory +
              ", delimiter " + Quote(config.Delimitter) + ", canvas " +
              std::to_string(CanvasSide(config.Artwork.Width)) + "x" +
              std::to_string(CanvasSide(config.Artwork.Height)) + ", " + exports);
  out.Add(Severity::kFact, "decoded", config.LayersDirectory,
          std::to_string(report.decoded) + " of " + std::to_string(report.elements) +
              " element files decode");
  if (config.Layers.empty()) {
    out.Add(Severity::kWarning, "no-layers", "layers",
            "no layers are configured: every artwork is blank");
  }
  CheckLayers(config, keys, scans, decoded, out);

  const int64_t maximum = all_listed ? MaximumCount(layers) : 0;
  if (all_listed && maximum == 0) {
    out.Add(Severity::kWarning, "zero-count", "layers",
            "a layer without elements makes the count a run offers 0: it makes nothing");
  }
  if (maximum > 0) {
    // The first artwork's canvas and background, through the still writer itself: an
    // artwork without layers meets every failure that does not come from a layer file.
    RenderedImage first = RenderStill(DNA{}, config, 0);
    if (first.failure) {
      out.Add(
          Severity::kError, "first-artwork", first.file_path,
          FormatMessage(first.failure->message, {first.failure->subject, first.failure->error}));
    }
  }
  CheckOutput(config, out);
  if (config.OneOfOnes) CheckOneOfOnes(config, options.count, out);
  // The rules as the run compiles them, when it would draw at all.
  std::optional<Result<TraitRules>> rules;
  if (all_listed && maximum > 0) rules = PlanRules(config, layers);
  const TraitRules* followed = rules && rules->ok() && !(*rules)->Empty() ? &**rules : nullptr;
  if (all_listed) CheckCollection(config, layers, options.count, followed, out);

  if (all_listed) {
    out.Add(Severity::kFact, "maximum-count", "layers",
            "a run offers at most " + std::to_string(maximum) + " artworks");
    if (maximum > 0 && !FindUndrawableLayer(layers)) {
      out.Add(
          Severity::kFact, "different-artworks", "layers",
          std::to_string(CountDistinctIdentities(layers)) + " different artworks can be generated");
      if (rules && !rules->ok()) {
        out.Add(Severity::kError, "rules", "rules", rules->message());
      } else if (followed != nullptr) {
        out.Add(Severity::kFact, "rules-capacity", "rules",
                std::to_string(followed->Capacity()) +
                    " different artworks can be generated under the rules");
        ReportRuleEffects(config, layers, *followed, out);
      }
      // Quotas are counted under the rules, so only rules that a run takes are followed.
      if (!config.Quotas.empty() && !(rules && !rules->ok())) {
        CheckQuotas(config, layers, options.count, out);
      }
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
  struct Group {
    Severity severity;
    const char* heading;
    const char* colour;
  };
  const Group groups[] = {
      {Severity::kError, "Errors (a run would fail)", "\x1b[91m"},
      {Severity::kWarning, "Warnings (a run would succeed, probably not as meant)", "\x1b[93m"},
      {Severity::kFact, "Facts", "\x1b[96m"}};
  std::string text;
  size_t errors = 0, warnings = 0;
  for (const Group& group : groups) {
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
    text += colour ? std::string(group.colour) + group.heading + "\x1b[0m" : group.heading;
    text += " (" + std::to_string(count) + ")\n" + body;
  }
  text += "\n" + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
          std::to_string(warnings) + (warnings == 1 ? " warning: " : " warnings: ") +
          (errors > 0 ? "a run would fail.\n" : "a run would succeed.\n");
  return text;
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
