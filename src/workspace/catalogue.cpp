// The layer catalogue: listing each configured layer folder and reading every element's
// name and weight from its file name.
#include "workspace/catalogue.hpp"

#include <dirent.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>

#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/utilities.hpp"

namespace tessellor {

namespace {

// Unicode simple lowercase mapping, one code point for one code point; bytes that are
// not UTF-8 become U+FFFD, one for each bad byte.
std::string UnicodeLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      ++i;
      continue;
    }
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
    if (length <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    utf8proc_uint8_t encoded[4];
    utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(code_point), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
    i += static_cast<size_t>(length);
  }
  return out;
}

// Splits at every occurrence of `delimiter`, left to right, without overlaps.
std::vector<std::string_view> Split(std::string_view text, std::string_view delimiter) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(delimiter, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// A signed decimal weight: one optional sign, then ASCII digits, within 64 bits. The
// failure is "not a number" or "out of range".
Result<int64_t> ParseWeight(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!all_digits) return Status::Error("not a number");
  // from_chars reads a leading "-" but not a "+".
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  int64_t weight = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), weight);
  if (error == std::errc::result_out_of_range) return Status::Error("out of range");
  if (error != std::errc() || end != number.data() + number.size()) {
    return Status::Error("not a number");
  }
  return weight;
}

// The element a layer file gives; the failure is the fatal line of a bad weight.
Result<Element> MakeElement(const std::string& layer_directory, const std::string& file_name,
                            std::string_view delimiter) {
  Element element;
  element.Path = layer_directory + "/" + file_name;
  ElementFileName parsed = ParseElementFileName(file_name, delimiter);
  if (!parsed.Fault.empty()) {
    return Status::Error(
        FormatMessage(kInvalidWeight, {parsed.WeightText, element.Path, parsed.Fault}));
  }
  element.Name = std::move(parsed.Name);
  element.Weight = parsed.Weight;
  return element;
}

}  // namespace

std::vector<LayerScan> ScanLayers(const Config& config) {
  std::vector<LayerScan> scans;
  scans.reserve(config.Layers.size());
  for (const LayerSettings& settings : config.Layers) {
    LayerScan scan;
    scan.directory =
        config.LayersDirectory + (settings.Folder.empty() ? settings.Name : settings.Folder);
    Layer& layer = scan.layer;
    layer.Name = UnicodeLower(settings.Name);
    layer.Opacity = settings.Opacity;
    layer.ByPassDNA = settings.ByPassDNA;
    Result<std::vector<FolderEntry>> listed = ListFolder(scan.directory);
    std::vector<FolderEntry> entries;
    if (listed.ok()) {
      entries = std::move(*listed);
    } else {
      scan.listed = false;
      scan.faults.push_back(listed.message());
    }
    for (const FolderEntry& entry : entries) {
      bool frame_folder = false;
      if (entry.type == DT_DIR) {
        // Sub-folders are no elements, except frame folders of an animated collection.
        if (!config.Animation) continue;
        const std::string folder = scan.directory + "/" + entry.name;
        Result<std::vector<FolderEntry>> frames = ListFolder(folder);
        if (!frames.ok() || !LooksLikeFrameFolder(*frames)) {
          scan.skipped_folders.push_back(folder);
          continue;
        }
        frame_folder = true;
      }
      Result<Element> element = MakeElement(scan.directory, entry.name, config.Delimitter);
      if (!element.ok()) {
        scan.faults.push_back(element.message());
        continue;
      }
      element->FrameFolder = frame_folder;
      layer.Elements.push_back(std::move(*element));
    }
    // Stable, so elements of equal weight keep the listing order from run to run.
    std::stable_sort(layer.Elements.begin(), layer.Elements.end(),
                     [](const Element& a, const Element& b) { return a.Weight < b.Weight; });
    scans.push_back(std::move(scan));
  }
  return scans;
}

bool LooksLikeFrameFolder(const std::vector<FolderEntry>& entries) {
  constexpr std::string_view kSuffix = ".png";
  return !entries.empty() && std::all_of(entries.begin(), entries.end(), [&](const FolderEntry& e) {
    const std::string_view name = e.name;
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
    const std::string_view digits = name.substr(0, name.size() - kSuffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

ElementFileName ParseElementFileName(std::string_view file_name, std::string_view delimiter) {
  ElementFileName result;
  const std::string_view stem = file_name.substr(0, file_name.find('.'));
  std::string_view name = stem;
  // An empty delimiter never reaches here from the configuration; it splits nothing.
  if (!delimiter.empty()) {
    const std::vector<std::string_view> pieces = Split(stem, delimiter);
    if (pieces.size() == 2 && !pieces[1].empty()) {
      name = pieces[0];
      result.WeightText = std::string(pieces[1]);
      Result<int64_t> weight = ParseWeight(pieces[1]);
      if (weight.ok()) {
        result.Weight = *weight;
      } else {
        result.Fault = weight.message();
      }
    }
  }
  result.Name = UnicodeLower(name);
  return result;
}

Result<std::vector<Layer>> ReadCatalogue(const Config& config) {
  Console.Loading(kReadingDirectory, {config.LayersDirectory});

  std::vector<Layer> layers;
  layers.reserve(config.Layers.size());
  size_t element_count = 0;
  for (LayerScan& scan : ScanLayers(config)) {
    // The first fault met, in layer order and then listing order, ends the run.
    if (!scan.faults.empty()) return Status::Error(std::move(scan.faults.front()));
    element_count += scan.layer.Elements.size();
    layers.push_back(std::move(scan.layer));
  }

  Console.Success(kLayersDetected, {layers.size(), element_count});
  return layers;
}

}  // namespace tessellor
