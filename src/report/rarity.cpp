// Counting trait values, comparing them with the configured odds, and scoring artworks by
// the rarity of their values.
#include "report/rarity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "base/utilities.hpp"

namespace tessellor::report {
namespace {

// 128-bit sums: 64-bit weights cannot overflow them.
__extension__ typedef __int128 Wide;

// A cell of a CSV row: a text taken from the collection (a name, a trait type or value, an
// edition) or a figure computed here.
struct CsvCell {
  std::string text;
  bool figure = false;
};

CsvCell Figure(std::string text) { return {std::move(text), true}; }

// Spreadsheets run a cell that starts with one of these as a formula.
bool StartsLikeAFormula(const std::string& text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

// One CSV field, quoted when it holds a comma, a quote or a line break (RFC 4180). A text
// that would start a formula is neutralised: a single quote before it, and the cell quoted.
// Figures stay plain numbers, a negative difference included.
void AppendCsvField(std::string& out, const CsvCell& cell) {
  const bool neutralise = !cell.figure && StartsLikeAFormula(cell.text);
  if (!neutralise && cell.text.find_first_of(",\"\r\n") == std::string::npos) {
    out += cell.text;
    return;
  }
  out += '"';
  if (neutralise) out += '\'';
  for (char c : cell.text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Control characters of a text from the collection (a NUL in a file name, an escape
// sequence in a document) shown as U+FFFD; tabs and line breaks stay, quoted.
CsvCell Text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
      shown += "\xEF\xBF\xBD";
    } else {
      shown += c;
    }
  }
  return {std::move(shown), false};
}

void AppendCsvRow(std::string& out, const std::vector<CsvCell>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    AppendCsvField(out, cells[i]);
  }
  out += "\n";
}

}  // namespace

std::optional<double> ConfiguredOdds(const Layer& layer, const std::string& name) {
  Wide total = 0;
  for (const Element& element : layer.Elements) total += element.Weight;
  if (total <= 0 || total > std::numeric_limits<int64_t>::max()) return std::nullopt;
  Wide running = 0, reached = 0, won = 0;
  for (const Element& element : layer.Elements) {
    running += element.Weight;
    if (running > reached) {
      if (element.Name == name) won += running - reached;
      reached = running;
    }
  }
  return static_cast<double>(won) / static_cast<double>(total);
}

std::vector<int64_t> RankDescending(const std::vector<double>& scores) {
  std::vector<int64_t> rounded(scores.size());
  for (size_t i = 0; i < scores.size(); ++i) {
    rounded[i] = static_cast<int64_t>(std::llround(scores[i] * 1e6));
  }
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&rounded](size_t a, size_t b) { return rounded[a] > rounded[b]; });
  std::vector<int64_t> ranks(scores.size());
  for (size_t place = 0; place < order.size(); ++place) {
    const bool tied = place > 0 && rounded[order[place]] == rounded[order[place - 1]];
    ranks[order[place]] = tied ? ranks[order[place - 1]] : static_cast<int64_t>(place + 1);
  }
  return ranks;
}

CollectionFigures ComputeFigures(const std::vector<Layer>& layers,
                                 const std::vector<ArtworkRecord>& artworks,
                                 const std::vector<std::string>& omitted_values) {
  CollectionFigures figures;
  const double total = static_cast<double>(
      std::count_if(artworks.begin(), artworks.end(),
                    [](const ArtworkRecord& artwork) { return !artwork.one_of_one; }));
  // Per layer: value name -> index into that layer's figures.
  std::vector<std::unordered_map<std::string, size_t>> index(layers.size());
  for (size_t l = 0; l < layers.size(); ++l) {
    TraitFigures trait;
    trait.type = layers[l].Name;
    for (const Element& element : layers[l].Elements) {
      if (index[l].contains(element.Name)) continue;
      index[l].emplace(element.Name, trait.values.size());
      trait.values.push_back(
          {element.Name, 0, 0, ConfiguredOdds(layers[l], element.Name), {}, {}, {}});
    }
    figures.traits.push_back(std::move(trait));
  }
  for (const ArtworkRecord& artwork : artworks) {
    if (artwork.one_of_one) continue;
    for (size_t l = 0; l < layers.size() && l < artwork.values.size(); ++l) {
      ++figures.traits[l].values[index[l].at(artwork.values[l])].count;
    }
  }
  for (TraitFigures& trait : figures.traits) {
    for (ValueFigures& value : trait.values) {
      value.share = total > 0 ? static_cast<double>(value.count) / total : 0;
    }
  }

  // An omitted value is published as no trait at all: every artwork without the trait
  // shares one figure, the share of all the layer's omitted values together.
  std::vector<std::string> omitted;
  for (const std::string& value : omitted_values) omitted.push_back(AsciiLower(value));
  auto is_omitted = [&](const std::string& value) {
    return std::find(omitted.begin(), omitted.end(), AsciiLower(value)) != omitted.end();
  };
  std::vector<double> absent(figures.traits.size(), 0);
  for (size_t l = 0; l < figures.traits.size(); ++l) {
    for (const ValueFigures& value : figures.traits[l].values) {
      if (is_omitted(value.value)) absent[l] += value.share;
    }
  }
  std::vector<double> rarity, information;
  for (const ArtworkRecord& artwork : artworks) {
    ArtworkScore score;
    if (artwork.one_of_one) {
      figures.scores.push_back(score);
      continue;
    }
    for (size_t l = 0; l < layers.size() && l < artwork.values.size(); ++l) {
      const ValueFigures& value = figures.traits[l].values[index[l].at(artwork.values[l])];
      const double share = is_omitted(value.value) ? absent[l] : value.share;
      score.rarity += 1.0 / share;
      score.information += -std::log2(share);
    }
    rarity.push_back(score.rarity);
    information.push_back(score.information);
    figures.scores.push_back(score);
  }
  const std::vector<int64_t> rarity_ranks = RankDescending(rarity);
  const std::vector<int64_t> information_ranks = RankDescending(information);
  for (size_t i = 0, drawn = 0; i < figures.scores.size(); ++i) {
    if (artworks[i].one_of_one) continue;
    figures.scores[i].rarity_rank = rarity_ranks[drawn];
    figures.scores[i].information_rank = information_ranks[drawn];
    ++drawn;
  }
  return figures;
}

std::string FormatFigure(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  // "-0.000000" reads as a sign where there is no difference.
  if (std::string_view(text) == "-0.000000") return "0.000000";
  return text;
}

void ApplyQuotas(CollectionFigures& figures, const std::vector<LayerQuotas>& quotas) {
  for (const LayerQuotas& layer : quotas) {
    for (TraitFigures& trait : figures.traits) {
      if (AsciiLower(trait.type) != AsciiLower(layer.Layer)) continue;
      // The simulated runs that give the bands know no quotas: a layer with quotas has no
      // band, and a quota'd value no odds under the rules.
      for (ValueFigures& value : trait.values) value.band.reset();
      for (const QuotaCount& count : layer.Counts) {
        for (ValueFigures& value : trait.values) {
          if (AsciiLower(value.value) != AsciiLower(count.Element)) continue;
          value.quota = count.Count;
          value.ruled_odds.reset();
        }
      }
    }
  }
}

std::string TraitsCsv(const CollectionFigures& figures) {
  bool quotas = false;
  for (const TraitFigures& trait : figures.traits) {
    for (const ValueFigures& value : trait.values) quotas = quotas || value.quota.has_value();
  }
  std::string out;
  std::vector<CsvCell> header = {Text("trait_type"),
                                 Text("value"),
                                 Text("count"),
                                 Text("share"),
                                 Text("configured_odds"),
                                 Text("difference"),
                                 Text("odds_under_rules"),
                                 Text("expected_count"),
                                 Text("band_low"),
                                 Text("band_high"),
                                 Text("outside_band")};
  if (quotas) header.push_back(Text("quota"));
  AppendCsvRow(out, header);
  for (const TraitFigures& trait : figures.traits) {
    for (const ValueFigures& value : trait.values) {
      const bool odds = value.odds && !value.quota;
      const std::optional<CountBand>& band = value.band;
      std::vector<CsvCell> row = {Text(trait.type),
                                  Text(value.value),
                                  Figure(std::to_string(value.count)),
                                  Figure(FormatFigure(value.share)),
                                  Figure(odds ? FormatFigure(*value.odds) : ""),
                                  Figure(odds ? FormatFigure(value.share - *value.odds) : ""),
                                  Figure(value.ruled_odds ? FormatFigure(*value.ruled_odds) : ""),
                                  Figure(band ? FormatFigure(band->mean) : ""),
                                  Figure(band ? std::to_string(band->low) : ""),
                                  Figure(band ? std::to_string(band->high) : ""),
                                  Figure(band ? (value.OutsideBand() ? "1" : "0") : "")};
      if (quotas) row.push_back(Figure(value.quota ? std::to_string(*value.quota) : ""));
      AppendCsvRow(out, row);
    }
  }
  return out;
}

std::string RarityCsv(const std::vector<Layer>& layers, const std::vector<ArtworkRecord>& artworks,
                      const CollectionFigures& figures) {
  std::string out;
  std::vector<CsvCell> header = {Text("edition"), Text("name")};
  for (const Layer& layer : layers) header.push_back(Text(layer.Name));
  for (const char* column :
       {"rarity_score", "rarity_rank", "information_bits", "information_rank"}) {
    header.push_back(Text(column));
  }
  AppendCsvRow(out, header);
  for (size_t i = 0; i < artworks.size(); ++i) {
    std::vector<CsvCell> row = {Text(artworks[i].edition), Text(artworks[i].name)};
    for (const std::string& value : artworks[i].values) row.push_back(Text(value));
    const ArtworkScore& score = figures.scores[i];
    if (artworks[i].one_of_one) {
      for (const char* cell : {"", kOneOfOneRank, "", kOneOfOneRank}) row.push_back(Text(cell));
      AppendCsvRow(out, row);
      continue;
    }
    row.push_back(Figure(FormatFigure(score.rarity)));
    row.push_back(Figure(std::to_string(score.rarity_rank)));
    row.push_back(Figure(FormatFigure(score.information)));
    row.push_back(Figure(std::to_string(score.information_rank)));
    AppendCsvRow(out, row);
  }
  return out;
}

}  // namespace tessellor::report
