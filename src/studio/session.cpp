// The studio's workspace. The configuration is held as the file's own JSON document (an
// ordered one), so saving keeps every key where and as it was written, known to the reader or
// not; the settings the run takes are read from it through the run's own reader each time it
// changes, and the layers through the run's catalogue.
#include "studio/session.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "base/constants.hpp"
#include "base/files.hpp"
#include "base/folder_lock.hpp"
#include "base/json_document.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/utilities.hpp"
#include "check/check.hpp"
#include "draw/dna.hpp"
#include "draw/rules.hpp"
#include "run/artwork.hpp"
#include "run/layer_cache.hpp"
#include "run/plan.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"
#include "workspace/config_text.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor::studio {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kConfigName = "config.json";
// Decoded layer pictures kept for previews.
constexpr uint64_t kPreviewMemory = uint64_t{512} << 20;
// The largest layer file the page is sent.
constexpr uint64_t kLayerFileLimit = uint64_t{256} << 20;
// Draws turned down by the rules before a draw with locked layers gives up.
constexpr int kDrawAttempts = 100000;
// The highest weight SetWeight takes, inclusive. Weights read from file names do not pass through
// that check.
constexpr int64_t kMaxWeight = 1000000000;

constexpr std::string_view kNotJson =
    "%v cannot be kept as it is written: %v (the studio rewrites the file it reads)";
constexpr std::string_view kReorderWarning =
    "%v holds a collection drawn in the saved layer order: another order changes every "
    "artwork's identity (its dna), so tessellor --continue, rerender and reroll no longer "
    "match the artworks there";
constexpr std::string_view kSaveRefused = "not saved: check finds %v in the edited configuration";
constexpr std::string_view kSaved = "saved %v";
constexpr std::string_view kChangedOnDisk =
    "not saved: %v changed since the studio read it; restart the studio to edit the new one";
constexpr std::string_view kNoWeightName =
    "%v cannot carry a weight in its name without changing the element's name (a frame "
    "folder, or a delimiter that starts or ends the name or comes twice before the first dot)";
constexpr std::string_view kRenameTaken = "%v is there already: nothing renamed after %v";
constexpr std::string_view kUnableToRename =
    "unable to rename %v due to an error: %v (renamed before it: %v)";
constexpr std::string_view kGroupsNotShown =
    "the studio does not draw or preview collections with groups yet";
// Appended to kSaved, hence the leading semicolon.
constexpr std::string_view kWeightsNotSaved =
    "; the weights you changed live in the element file names and are not saved";

// ASCII case folding is enough to find the "layers" key the reader takes.
bool SameKey(std::string_view a, std::string_view b) {
  // Sizes first, as std::equal reads as many characters of `b` as `a` has. The casts are needed
  // because tolower is undefined for negative char values, which bytes above 127 can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The layers array as the reader finds it: the exact key first, then any spelling of it.
OrderedJson* LayersArray(OrderedJson& document) {
  // The pointer returned leads into `document` and lets Reorder replace the array in place, so it
  // must not be kept past a change of the document.
  if (!document.is_object()) return nullptr;
  auto exact = document.find("layers");
  // An exact key that holds something other than an array ends the search; other spellings are not
  // tried then.
  if (exact != document.end()) return exact->is_array() ? &*exact : nullptr;
  for (auto& [key, value] : document.items()) {
    if (SameKey(key, "layers")) return value.is_array() ? &value : nullptr;
  }
  return nullptr;
}

// `file_name` with `weight` after the delimiter in place of its weight, or empty when the
// name cannot carry one: the name stays the element's name, so its identity is unchanged.
std::string WithWeight(const std::string& file_name, const std::string& delimiter, int64_t weight) {
  // Everything from the first dot on is kept as it is. With "^" and weight 5, "Red^20.png" splits
  // into "Red^20" and ".png" and becomes "Red^5.png"; "Red.png" has no weight yet and becomes
  // "Red^5.png" too.
  const size_t dot = file_name.find('.');
  const std::string stem = file_name.substr(0, dot);
  const std::string rest = dot == std::string::npos ? "" : file_name.substr(dot);
  const size_t first = stem.find(delimiter);
  // A name that starts with a dot has an empty stem, so there is nothing to put a weight behind;
  // an empty delimiter could not be told apart from the name.
  if (delimiter.empty() || stem.empty()) return "";
  if (first == std::string::npos) return stem + delimiter + std::to_string(weight) + rest;
  // "a^" is named "a^" and "a^b^c" "a^b^c": a weight added would change the name.
  const size_t after = first + delimiter.size();
  // The three refusals in order, with "^": "^a", "a^" and "a^b^c".
  if (first == 0 || after == stem.size() || stem.find(delimiter, after) != std::string::npos)
    return "";
  return stem.substr(0, after) + std::to_string(weight) + rest;
}

}  // namespace

// Everything the session knows. Its methods take no lock: the Session methods hold `mutex_` around
// each use. The document is the source, from which ReadSettings makes the config, Rescan the scans
// and ApplyWeights the layers, so a change at one stage has to run the later ones again.
struct Session::Impl {
  OrderedJson document;
  std::string saved_text;  // the document's text as last read or saved
  std::string on_disk;     // the file's bytes as last read or written
  Config config;
  std::vector<LayerScan> scans;            // the layers as listed, weights from the file names
  std::vector<Layer> layers;               // the same with the page's weights, in catalogue order
  std::map<std::string, int64_t> weights;  // by element path: the page's weights
  // Set when a Reorder moves a layer and not reset afterwards; State shows the order warning only
  // while this holds and a collection exists.
  bool reordered = false;
  std::string checked;  // the text and element files `findings` were found for
  nlohmann::json findings;
  // Belongs to `findings` and is set with it in Check; Save refuses while it is true.
  bool check_errors = false;
  // With "animation" configured: the settings with the timeline's frame count, as the
  // writers take them, for the element files `timeline_for`.
  std::optional<Config> animated;
  std::string timeline_for;
  // Shared by all previews, so a picture used by several artworks can be reused between requests.
  LayerMemory memory{kPreviewMemory};
  RenderScratch scratch;

  // The one text form of the document: it is what Save writes, what the settings are read from,
  // and part of the keys for the check and the timeline.
  std::string Text() const { return DumpDocument(document); }

  // The settings and layers read again from the edited document.
  Status ReadSettings() {
    ConfigReading reading = ReadConfigTextQuietly(Text(), PathWouldBeUsable);
    // A failure returns before anything is assigned, so config, scans and layers keep their last
    // readable values.
    if (!reading.status.ok()) {
      return Status::Error(std::string(kConfigName) + ": " + reading.status.message());
    }
    config = std::move(reading.config);
    // Comes after the new config is in place, because the scan takes the layers from it.
    Rescan();
    return Status::Ok();
  }

  // The layer folders listed again, so files added, removed or renamed since show.
  void Rescan() {
    scans = ScanLayers(config);
    ApplyWeights();
  }

  // The catalogue with the page's weights, ordered by weight as the catalogue orders it.
  void ApplyWeights() {
    // Built again from `scans` each time and not adjusted in place, so an override that has been
    // dropped gives way to the weight in the file name.
    layers.clear();
    for (const LayerScan& scan : scans) {
      Layer layer = scan.layer;
      for (Element& element : layer.Elements) {
        // Looked up by full path, which is why the page's weights survive a reordering of layers
        // and a new scan, and stop applying once the file has another name.
        auto weight = weights.find(element.Path);
        if (weight != weights.end()) element.Weight = weight->second;
      }
      // Picks and locks are positions in this order, so changing a weight can renumber elements:
      // with Red 20 and Blue 30, setting Red to 40 makes Blue element 0 and Red element 1. Stable,
      // so equal weights keep the catalogue's order.
      std::stable_sort(layer.Elements.begin(), layer.Elements.end(),
                       [](const Element& a, const Element& b) { return a.Weight < b.Weight; });
      layers.push_back(std::move(layer));
    }
  }

  std::string Relative(const std::string& path) const {
    const std::string& root = config.LayersDirectory;
    // Cuts exactly the configured directory off the front, so directory plus result is the path
    // again; Rename relies on that to find its weights. A path that does not start with the
    // directory is returned whole.
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
  }

  bool CollectionExists() const {
    Result<std::vector<FolderEntry>> entries =
        ListFolder(config.OutputDirectory + std::string(kStillsFolder.name));
    // A folder that cannot be listed, for instance because it does not exist, counts as no
    // collection.
    return entries.ok() && !entries->empty();
  }

  // The check of the edited text, found again only when the text or the element files
  // listed changed.
  void Check() {
    const std::string text = Text();
    std::string key = text + ElementKey();
    // The null test makes the first call run the check. The page's weights are not part of the
    // key, since they are in neither the text nor the paths until Rename has put them into file
    // names.
    if (key == checked && !findings.is_null()) return;
    CheckOptions options;
    options.config_text = text;
    const CheckReport report = CheckWorkspace(options, {}, 2);
    // The report is parsed back from its JSON text so that State can nest it and Save can read its
    // errors one by one.
    findings = nlohmann::json::parse(FormatReportJson(report));
    check_errors = report.HasErrors();
    // Stored last, when the findings match it.
    checked = std::move(key);
  }

  // The element files listed, one key.
  std::string ElementKey() const {
    std::string key;
    for (const LayerScan& scan : scans) {
      // The NUL before each path keeps the boundaries apart: without it "ab" and "c" would give
      // the same key as "a" and "bc". Paths cannot contain a NUL.
      for (const Element& element : scan.layer.Elements) key += '\0' + element.Path;
    }
    return key;
  }

  // The artwork rendered as the run renders an animated one: its still and its animations.
  Result<RenderedAnimations> RenderAnimation(const DNA& dna) {
    const std::string key = Text() + ElementKey();
    // The timeline is planned again only when the document or the list of element files differs
    // from the last plan, so changing picks alone reuses it.
    if (!animated || timeline_for != key) {
      Result<AnimationTimeline> timeline = PlanTimeline(config, layers);
      // Returning here leaves the earlier plan with its own key, so the next request for this key
      // plans again instead of using a stale timeline.
      if (!timeline.ok()) return timeline.status();
      animated = WithTimeline(config, *timeline);
      timeline_for = key;
    }
    RenderedAnimations rendered = RenderAnimated(dna, *animated, 0, memory, scratch);
    // Collects the still and the animations, so that a failure in any of them fails the whole
    // result; the still's is reported first.
    std::vector<const RenderedImage*> images = {&rendered.still};
    for (const RenderedImage& image : rendered.animations) images.push_back(&image);
    for (const RenderedImage* image : images) {
      if (image->failure) return Failure(*image->failure);
    }
    return rendered;
  }

  static Status Failure(const WriterFailure& failure) {
    return Status::Error(FormatMessage(failure.message, {failure.subject, failure.error}));
  }

  // Groups draw otherwise than one element per configured layer.
  bool Grouped() const { return !config.Groups.empty(); }

  Result<DNA> MakeDna(const Picks& picks) const {
    // Refused ahead of the size check, as with groups the number of picks need not follow the
    // number of layers.
    if (Grouped()) return Status::Error(std::string(kGroupsNotShown));
    if (picks.size() != layers.size()) {
      return Status::Error("one element per layer is needed: " + std::to_string(layers.size()) +
                           " layers, " + std::to_string(picks.size()) + " given");
    }
    DNA dna;
    for (size_t l = 0; l < layers.size(); ++l) {
      // Picks come from the page and may be out of date after a rescan. A layer with no elements
      // fails for any pick.
      if (picks[l] >= layers[l].Elements.size()) {
        return Status::Error("layer " + layers[l].Name + " has no element " +
                             std::to_string(picks[l]));
      }
      // Made from a pointer to an element inside `layers`, so a DNA is for use under the same lock
      // and before anything rebuilds the layers. The callers here use theirs up before they
      // return.
      dna.Bases.push_back(MakeBase(layers[l], &layers[l].Elements[picks[l]]));
    }
    return dna;
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete: destroying a unique_ptr needs the full type.
Session::~Session() = default;

Result<std::unique_ptr<Session>> Session::Open() {
  auto impl = std::make_unique<Impl>();
  std::string bytes;
  if (Status read = ReadWholeFile(std::string(CONFIG_FILE), bytes); !read.ok()) {
    return Status::Error(FormatMessage(kUnableToRead, {CONFIG_FILE, read.message()}));
  }
  // The reader's own failure says best what is wrong with the file; the document's only
  // what it cannot keep.
  if (Status settings = ReadConfigTextQuietly(bytes, PathWouldBeUsable).status; !settings.ok()) {
    return Status::Error(FormatMessage(kUnableToRead, {CONFIG_FILE, settings.message()}));
  }
  try {
    // The same bytes are parsed a second time, now as the ordered document that will be edited and
    // written back.
    impl->document = OrderedJson::parse(bytes);
  } catch (const nlohmann::json::exception& error) {
    return Status::Error(FormatMessage(kNotJson, {CONFIG_FILE, std::string(error.what())}));
  }
  // The document's own dump and not the bytes read, so a file that is merely laid out differently
  // does not show as unsaved.
  impl->saved_text = impl->Text();
  // The exact bytes, which Save compares with the file to notice an edit made elsewhere.
  impl->on_disk = bytes;
  if (Status read = impl->ReadSettings(); !read.ok()) return read;
  return std::unique_ptr<Session>(new Session(std::move(impl)));
}

std::string Session::State() {
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  // Before Check, whose key is built from the scanned paths; the other way round a file just added
  // would go unchecked until the next request.
  s.Rescan();
  s.Check();
  nlohmann::json state = nlohmann::json::object();
  const std::vector<Layer>& layers = s.layers;
  const bool drawable = !FindUndrawableLayer(layers);
  std::optional<Result<TraitRules>> rules;
  // Rules are planned only for layers that can all be drawn; otherwise `rules` stays empty and the
  // capacity carries no identities.
  if (drawable) rules = PlanRules(s.config, layers);
  // Null when there is nothing to follow: undrawable layers, rules that failed to plan, or no
  // rules at all. The odds below then fall back to the plain shares.
  const TraitRules* followed = rules && rules->ok() && !(*rules)->Empty() ? &**rules : nullptr;

  nlohmann::json& out = state["layers"] = nlohmann::json::array();
  for (size_t l = 0; l < layers.size(); ++l) {
    const Layer& layer = layers[l];
    const std::vector<int64_t> effective = EffectiveWeights(layer);
    int64_t total = 0;
    for (int64_t share : effective) total += share;
    nlohmann::json elements = nlohmann::json::array();
    // Written in the order of `layers`, so an element's place in this array is the number that
    // picks and locks use for it.
    for (size_t e = 0; e < layer.Elements.size(); ++e) {
      const Element& element = layer.Elements[e];
      nlohmann::json item = {
          {"name", element.Name}, {"file", s.Relative(element.Path)}, {"weight", element.Weight}};
      // Effective weights 1 and 3 give shares 0.25 and 0.75; a layer whose weights add up to
      // nothing gets 0 and no division.
      const double share =
          total > 0 ? static_cast<double>(effective[e]) / static_cast<double>(total) : 0.0;
      item["share"] = share;
      if (followed != nullptr && total > 0) {
        // The rules give the odds of a name; elements sharing it split them by their shares.
        int64_t named = 0;
        for (size_t o = 0; o < layer.Elements.size(); ++o) {
          if (layer.Elements[o].Name == element.Name) named += effective[o];
        }
        const double odds = followed->OddsUnderRules(l, element.Name).value_or(0);
        // If the rules give a name odds of 0.6 and two elements carry it with effective weights 1
        // and 2, `named` is 3 and they get 0.2 and 0.4.
        item["under_rules"] =
            named > 0 ? odds * static_cast<double>(effective[e]) / static_cast<double>(named) : 0.0;
      } else {
        item["under_rules"] = share;
      }
      elements.push_back(std::move(item));
    }
    out.push_back({{"name", layer.Name},
                   {"opacity", layer.Opacity},
                   {"hidden", layer.ByPassDNA},
                   {"elements", std::move(elements)}});
  }
  nlohmann::json capacity = nlohmann::json::object();
  // Counts go out as text because a browser's numbers are exact only up to 2^53, and larger ones
  // would be shown rounded.
  capacity["maximum"] = std::to_string(MaximumCount(layers));
  if (drawable) {
    capacity["identities"] = std::to_string(CountDistinctIdentities(layers));
    capacity["under_rules"] = std::to_string(followed != nullptr ? followed->Capacity()
                                                                 : CountDistinctIdentities(layers));
  }
  // A failed plan is reported inside the state and does not fail it, so the page still gets its
  // layers and findings.
  if (rules && !rules->ok()) capacity["rules_error"] = rules->message();
  state["capacity"] = std::move(capacity);
  state["canvas"] = {s.config.Artwork.Width, s.config.Artwork.Height};
  state["rules"] = s.config.Rules.size();
  state["animated"] = s.config.Animation.has_value();
  state["grouped"] = s.Grouped();
  state["findings"] = s.findings;
  state["unsaved"] = s.Text() != s.saved_text;
  state["weights_changed"] = !s.weights.empty();
  // The output folder is listed only once a layer has been moved, which spares the other requests
  // the disk access.
  if (s.reordered && s.CollectionExists()) {
    state["order_warning"] = FormatMessage(kReorderWarning, {s.config.OutputDirectory});
  }
  return DumpDocument(state);
}

Status Session::Reorder(const std::vector<size_t>& order) {
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  OrderedJson* array = LayersArray(s.document);
  if (array == nullptr) return Status::Error("config.json has no list of layers to reorder");
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  bool permutation = sorted.size() == array->size();
  // Sorted, a valid order is exactly 0, 1, 2 and so on. [0,0,2] has a 0 at place 1 and fails, so
  // duplicates and numbers out of range are both found and the indexing below stays within the
  // array.
  for (size_t i = 0; permutation && i < sorted.size(); ++i) permutation = sorted[i] == i;
  if (!permutation) {
    return Status::Error("the order must name each of the " + std::to_string(array->size()) +
                         " layers once");
  }
  OrderedJson reordered = OrderedJson::array();
  // order[i] is the old place of the layer that moves to place i: [2,0,1] turns A, B, C into C, A,
  // B. The list is built aside, since the old array is still being read.
  for (size_t from : order) reordered.push_back((*array)[from]);
  bool moved = false;
  for (size_t i = 0; i < order.size(); ++i) moved = moved || order[i] != i;
  *array = std::move(reordered);
  s.reordered = s.reordered || moved;
  // The catalogue order follows the document, so the settings and layers are read again before the
  // next request sees them.
  return s.ReadSettings();
}

Status Session::SetWeight(size_t layer, const std::string& file, int64_t weight) {
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  // Zero is accepted. The weight stays in memory until Rename writes it into the file name; Save
  // does not store it.
  if (weight < 0 || weight > kMaxWeight) {
    return Status::Error("a weight is a whole number from 0 to " + std::to_string(kMaxWeight));
  }
  if (layer >= s.layers.size()) return Status::Error("no layer " + std::to_string(layer));
  for (const Element& element : s.layers[layer].Elements) {
    // The file must match as well as the layer number, so a request from a page that still shows
    // the old order is refused and does not change another layer's element.
    if (s.Relative(element.Path) != file) continue;
    s.weights[element.Path] = weight;
    // Clears and refills `layers`, which `element` refers into, so the loop must not go on after
    // this.
    s.ApplyWeights();
    return Status::Ok();
  }
  return Status::Error("layer " + s.layers[layer].Name + " has no element file " + file);
}

Result<std::vector<uint8_t>> Session::Preview(const Picks& picks) {
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  Result<DNA> dna = s.MakeDna(picks);
  if (!dna.ok()) return dna.status();
  // With an animation configured the still comes from the animated rendering, so the preview shows
  // the still the run would write.
  if (s.config.Animation) {
    Result<RenderedAnimations> rendered = s.RenderAnimation(*dna);
    if (!rendered.ok()) return rendered.status();
    return std::move(rendered->still.bytes);
  }
  RenderedImage still = RenderStill(*dna, s.config, 0, s.memory, s.scratch);
  if (still.failure) return Impl::Failure(*still.failure);
  return std::move(still.bytes);
}

Result<Session::Animation> Session::AnimatedPreview(const Picks& picks) {
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  if (!s.config.Animation) return Status::Error("no animation is configured");
  Result<DNA> dna = s.MakeDna(picks);
  if (!dna.ok()) return dna.status();
  Result<RenderedAnimations> rendered = s.RenderAnimation(*dna);
  if (!rendered.ok()) return rendered.status();
  // `animated` is set here, because RenderAnimation has succeeded. The page gets the first
  // animation with the media type of the first configured format, so the two lists must have the
  // same order.
  const AnimationFormat* format = s.animated->Animation->Formats.empty()
                                      ? nullptr
                                      : FindAnimationFormat(s.animated->Animation->Formats.front());
  if (format == nullptr || rendered->animations.empty()) {
    return Status::Error("no animation format is configured");
  }
  return Animation{std::move(rendered->animations.front().bytes), std::string(format->media_type)};
}

Result<std::vector<Picks>> Session::Draw(const std::map<size_t, size_t>& locks, size_t count,
                                         uint64_t seed) {
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  const std::vector<Layer>& layers = s.layers;
  if (s.Grouped()) return Status::Error(std::string(kGroupsNotShown));
  if (std::optional<std::string> layer = FindUndrawableLayer(layers)) {
    return Status::Error("layer " + *layer + " cannot be drawn");
  }
  std::vector<std::vector<int64_t>> effective;
  for (const Layer& layer : layers) {
    // Checked before the draws, since picking from an empty layer would index past its weights.
    if (layer.Elements.empty()) return Status::Error("layer " + layer.Name + " has no elements");
    effective.push_back(EffectiveWeights(layer));
  }
  // Checking every lock once here lets the draw loop take locked elements without a test.
  for (const auto& [layer, element] : locks) {
    if (layer >= layers.size() || element >= layers[layer].Elements.size()) {
      return Status::Error("no element " + std::to_string(element) + " of layer " +
                           std::to_string(layer) + " to lock");
    }
  }
  Result<TraitRules> rules = PlanRules(s.config, layers);
  if (!rules.ok()) return rules.status();
  // One generator runs through all the draws, so the same seed, locks and count over unchanged
  // layers and rules give the same list again.
  RandomGenerator random(seed);
  std::vector<Picks> drawn;
  for (size_t n = 0; n < count; ++n) {
    bool allowed = false;
    Picks picks(layers.size());
    // An artwork the rules turn down is drawn again as a whole, not repaired layer by layer, so
    // the allowed ones keep their relative odds. The limit counts anew for each artwork.
    for (int attempt = 0; attempt < kDrawAttempts && !allowed; ++attempt) {
      for (size_t l = 0; l < layers.size(); ++l) {
        // A locked layer uses up no random number, so adding a lock also changes what the same
        // seed gives for the layers after it.
        if (auto locked = locks.find(l); locked != locks.end()) {
          picks[l] = locked->second;
          continue;
        }
        int64_t total = 0;
        for (int64_t share : effective[l]) total += share;
        // Needs a total of at least 1. With weights 5, 3, 2 and 6 drawn, the loop below takes off
        // 5, finds the remaining 1 under 3 and picks element 1. An element of weight 0 is stepped
        // over, even when 0 is drawn.
        int64_t at = std::uniform_int_distribution<int64_t>(0, total - 1)(random);
        size_t e = 0;
        while (at >= effective[l][e]) at -= effective[l][e++];
        picks[l] = e;
      }
      // Dereferenced without a test because MakeDna cannot fail here: groups were refused, there
      // is one pick per layer, and both locked and drawn picks are within their layers.
      allowed = rules->Empty() || rules->Allows(*s.MakeDna(picks));
    }
    // One artwork that cannot be found fails the whole request, including those already drawn.
    if (!allowed) return Status::Error("the rules allow no artwork with the locked elements");
    drawn.push_back(picks);
  }
  return drawn;
}

Result<std::string> Session::Save() {
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  // Saving always checks afresh: a file changed in place since leaves no trace in the key.
  s.Rescan();
  // The key holds the document's text and so is never empty; clearing it makes Check miss its
  // cache.
  s.checked.clear();
  s.Check();
  if (s.check_errors) {
    const size_t errors = s.findings["errors"].size();
    std::string message = FormatMessage(
        kSaveRefused, {std::to_string(errors) + (errors == 1 ? " error" : " errors")});
    for (const auto& error : s.findings["errors"]) {
      message +=
          "\n" + error["subject"].get<std::string>() + ": " + error["message"].get<std::string>();
    }
    return Status::Error(message);
  }
  // A file edited by hand meanwhile is never written over.
  std::string now;
  // The whole content is compared, not a timestamp. A file that can no longer be read counts as
  // changed.
  if (Status read = ReadWholeFile(std::string(CONFIG_FILE), now); !read.ok() || now != s.on_disk) {
    return Status::Error(FormatMessage(kChangedOnDisk, {CONFIG_FILE}));
  }
  const std::string text = s.Text();
  Result<Folder> here = Folder::Open(".");
  if (!here.ok()) return here.status();
  if (Status wrote = here->WriteFile(std::string(kConfigName), text); !wrote.ok()) {
    return Status::Error(FormatMessage(kUnableToWrite, {CONFIG_FILE, wrote.message()}));
  }
  // Updated only after the write has succeeded: a failed save stays marked as unsaved, and the
  // next one compares with the bytes just written.
  s.saved_text = text;
  s.on_disk = text;
  std::string message = FormatMessage(kSaved, {CONFIG_FILE});
  if (!s.weights.empty()) message += kWeightsNotSaved;
  return message;
}

Result<std::vector<Session::Renaming>> Session::Renames() {
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  std::vector<Renaming> renames;
  for (const Layer& layer : s.layers) {
    for (const Element& element : layer.Elements) {
      // Only elements whose weight was set on the page are looked at; names already on disk are
      // not rewritten otherwise.
      auto weight = s.weights.find(element.Path);
      if (weight == s.weights.end()) continue;
      const std::string from = s.Relative(element.Path);
      const size_t slash = from.rfind('/');
      // Works on the last part of the path: "Eyes/Red^20.png" with weight 5 gives the name
      // "Red^5.png". Without a slash, npos + 1 wraps to 0 and takes the whole text, which the test
      // below then refuses.
      const std::string name =
          WithWeight(from.substr(slash + 1), s.config.Delimitter, weight->second);
      // One name that cannot carry its weight fails the whole list, so Rename never begins a batch
      // known to be impossible.
      if (element.FrameFolder || slash == std::string::npos || name.empty()) {
        return Status::Error(FormatMessage(kNoWeightName, {from}));
      }
      const std::string to = from.substr(0, slash + 1) + name;
      // A weight set back to the one in the file name needs no renaming and is left out.
      if (to != from) renames.push_back({from, to});
    }
  }
  return renames;
}

Result<std::vector<Session::Renaming>> Session::Rename() {
  // Called before the lock below, because Renames takes the same mutex itself.
  Result<std::vector<Renaming>> renames = Renames();
  if (!renames.ok()) return renames;
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  Result<FolderLock> held =
      FolderLock::Take(s.config.OutputDirectory, s.config.OutputDirectory, LockMode::kExclusive);
  if (!held.ok()) return held.status();
  Result<Folder> root = Folder::Open(s.config.LayersDirectory);
  if (!root.ok()) return root.status();
  // The last file renamed so far, for the messages: a failure halfway does not undo the earlier
  // renamings, and this tells where they ended.
  std::string done = "none";
  for (const Renaming& renaming : *renames) {
    // Each path has a slash, as Renames refuses those without one.
    const size_t slash = renaming.from.rfind('/');
    Result<Folder> folder = OpenFolderBeneath(*root, renaming.from.substr(0, slash));
    if (!folder.ok()) return folder.status();
    const std::string from = renaming.from.substr(slash + 1);
    const std::string to = renaming.to.substr(slash + 1);
    // Never over a file that is there: the kernel refuses, so no race can lose one.
    if (::renameat2(folder->fd(), from.c_str(), folder->fd(), to.c_str(), RENAME_NOREPLACE) != 0) {
      // Copied at once, since the scan that follows makes system calls of its own and may
      // overwrite errno.
      const int error = errno;
      // Files renamed before the failure are listed under their new names at the next request.
      s.Rescan();
      if (error == EEXIST) return Status::Error(FormatMessage(kRenameTaken, {renaming.to, done}));
      return Status::Error(
          FormatMessage(kUnableToRename, {renaming.from, SystemError(error), done}));
    }
    // Dropped as each file succeeds, so after a failure only the weights not yet in a file name
    // remain. The key is the old full path, put together again from what Relative cut.
    s.weights.erase(s.config.LayersDirectory + renaming.from);
    done = renaming.to;
  }
  // Removes what the loop did not touch, such as weights equal to those already in the names; from
  // here the file names alone give the weights.
  s.weights.clear();
  s.Rescan();
  return renames;
}

Result<std::string> Session::LayerFile(const std::string& relative) {
  std::lock_guard lock(mutex_);
  // The directory is opened anew for each request from the current settings, and the file is read
  // relative to it, with kLayerFileLimit as the largest size.
  Result<Folder> root = Folder::Open(impl_->config.LayersDirectory);
  if (!root.ok()) return root.status();
  return ReadFileBeneath(*root, relative, kLayerFileLimit);
}

}  // namespace tessellor::studio
