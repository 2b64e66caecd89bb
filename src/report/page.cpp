// The report page. It stays light at tens of thousands of artworks: figures are written
// once as markup (no data blobs), the ranking table lists only the rarest, and gallery
// images load lazily from report/thumbs/ with their sizes given so the layout never jumps.
#include "report/page.hpp"

#include <algorithm>
#include <numeric>

namespace tessellor::report {
namespace {

constexpr std::string_view kStyle = R"(
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;margin:0;color:#1d2330;background:#f6f5f2}
main{max-width:1180px;margin:0 auto;padding:24px}
h1{font-size:26px;margin:0 0 4px}h2{font-size:20px;margin:32px 0 12px}h3{font-size:16px;margin:0 0 6px}
.summary{display:flex;flex-wrap:wrap;gap:12px;margin:16px 0}
.stat{background:#fff;border-radius:8px;padding:10px 16px;box-shadow:0 1px 2px #0002}
.stat b{display:block;font-size:24px}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(420px,1fr));gap:16px}
.chart{background:#fff;border-radius:8px;padding:12px;box-shadow:0 1px 2px #0002;overflow-x:auto}
.legend span{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;vertical-align:-1px}
table{border-collapse:collapse;background:#fff;font-size:13px;width:100%}
th,td{padding:4px 8px;border-bottom:1px solid #e3e1dc;text-align:left;white-space:nowrap}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
.table{overflow-x:auto;box-shadow:0 1px 2px #0002;border-radius:8px}
.gallery{display:grid;grid-template-columns:repeat(auto-fill,minmax(148px,1fr));gap:10px}
.gallery figure{margin:0;background:#fff;border-radius:8px;padding:8px;text-align:center;box-shadow:0 1px 2px #0002}
.gallery img{max-width:100%;height:auto;image-rendering:auto;background:#ddd}
figcaption{font-size:12px;color:#4a5060}
a{color:#2a5db0}
)";

// Keeps data-thumbs-loaded on <body> at the number of images loaded and decoded. The page
// needs no script to work; this only lets a checker know the gallery is complete. Its work
// per image is constant, whatever the gallery's size: one pass over the images already
// loaded when it starts, then one delegated listener that counts each image's own load
// event once (a gallery of tens of thousands must never be rescanned per load).
constexpr std::string_view kScript =
    "<script>(function(){var n=0,b=document.body;function s(i){if(!i.__seen&&i.naturalWidth>0)"
    "{i.__seen=1;n++;b.setAttribute('data-thumbs-loaded',n)}}document.addEventListener('load',"
    "function(e){if(e.target.tagName==='IMG')s(e.target)},true);var i=document.images;"
    "for(var k=0;k<i.length;k++)if(i[k].complete)s(i[k]);"
    "b.setAttribute('data-thumbs-loaded',n)})();</script>";

// Texts from the workspace (the prefix, names, trait types and values) may hold right-to-left
// letters or bidirectional controls such as U+202E. Each is shown isolated, so its direction
// stays inside it and never reorders the page's own text around it: in a <bdi> in HTML, and
// between U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE where no markup may
// go (the window title, SVG text and tooltips, the images' alternative text).
std::string IsolatedHtml(std::string_view text) { return "<bdi>" + EscapeHtml(text) + "</bdi>"; }
std::string IsolatedText(std::string_view text) {
  return "\xE2\x81\xA8" + EscapeHtml(text) + "\xE2\x81\xA9";
}

constexpr const char* kShareColour = "#3b6fd6";
constexpr const char* kOddsColour = "#f0a23a";

std::string Percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", fraction * 100);
  return text;
}

// A horizontal bar chart: per value a bar of its share and, beneath it, one of its odds.
void AppendChart(std::string& out, const TraitFigures& trait) {
  constexpr int kLabelWidth = 150, kBarWidth = 240, kRow = 30, kWidth = 560;
  double largest = 0;
  for (const ValueFigures& value : trait.values) {
    largest = std::max({largest, value.share, value.odds.value_or(0)});
  }
  if (largest <= 0) largest = 1;
  const int height = static_cast<int>(trait.values.size()) * kRow + 4;
  out += "<div class=\"chart\"><h3>" + IsolatedHtml(trait.type) + "</h3>";
  // Drawn in its own units and scaled to the card's width.
  out += "<svg class=\"bars\" width=\"100%\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
         std::to_string(height) + "\" role=\"img\">";
  int y = 2;
  for (const ValueFigures& value : trait.values) {
    const std::string label = IsolatedText(value.value.empty() ? "(empty)" : value.value);
    const int share_width = static_cast<int>(value.share / largest * kBarWidth + 0.5);
    const double odds = value.quota ? 0 : value.odds.value_or(0);
    const int odds_width = static_cast<int>(odds / largest * kBarWidth + 0.5);
    const std::string ys = std::to_string(y);
    // A quota'd value is exact: its count stands where the odds would, flagged when the
    // collection misses it.
    const std::string configured = value.quota
                                       ? "exactly " + std::to_string(*value.quota) +
                                             (value.MissesQuota() ? " (missed)" : std::string())
                                       : (value.odds ? Percent(*value.odds) : std::string("-"));
    out += "<g><title>" + label + ": " + std::to_string(value.count) + " artworks, share " +
           Percent(value.share) + ", configured " + configured + "</title>";
    // An inner <svg> clips a long label at the bars instead of running under them.
    out += "<svg x=\"0\" y=\"" + ys + "\" width=\"" + std::to_string(kLabelWidth - 6) +
           "\" height=\"" + std::to_string(kRow) + "\"><text x=\"0\" y=\"16\" font-size=\"13\">" +
           label + "</text></svg>";
    out += "<rect x=\"" + std::to_string(kLabelWidth) + "\" y=\"" + ys + "\" width=\"" +
           std::to_string(share_width) + "\" height=\"12\" fill=\"" + kShareColour + "\"/>";
    out += "<rect x=\"" + std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(y + 13) +
           "\" width=\"" + std::to_string(odds_width) + "\" height=\"12\" fill=\"" + kOddsColour +
           "\"/>";
    out += "<text x=\"" + std::to_string(kLabelWidth + kBarWidth + 8) + "\" y=\"" +
           std::to_string(y + 18) + "\" font-size=\"12\"" +
           (value.MissesQuota() ? " fill=\"#c00\" class=\"missed-quota\"" : "") + ">" +
           std::to_string(value.count) + " · " + Percent(value.share) + " / " + configured +
           "</text></g>";
    y += kRow;
  }
  out += "</svg></div>";
}

}  // namespace

std::string EncodeUrlSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string BuildReportPage(const PageInput& input) {
  const std::vector<Layer>& layers = *input.layers;
  const std::vector<ArtworkRecord>& artworks = *input.artworks;
  const CollectionFigures& figures = *input.figures;

  std::string out;
  out.reserve(4096 + artworks.size() * 320);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>" +
      IsolatedText(input.title) + " \xE2\x80\x94 collection report</title><style>";
  out += kStyle;
  out += "</style></head><body><main>\n";
  out += "<h1>" + IsolatedHtml(input.title) + " \xE2\x80\x94 collection report</h1>";
  out +=
      "<p>Files: <a href=\"traits.csv\">traits.csv</a> \xC2\xB7 <a href=\"rarity.csv\">"
      "rarity.csv</a>";
  if (input.has_preview) out += " \xC2\xB7 <a href=\"preview.png\">preview.png</a>";
  out += "</p>\n";

  // Summary.
  out += "<section id=\"summary\"><h2>Summary</h2><div class=\"summary\">";
  out += "<div class=\"stat\" id=\"artwork-count\"><b>" + std::to_string(artworks.size()) +
         "</b>artworks</div>";
  out += "<div class=\"stat\" id=\"layer-count\"><b>" + std::to_string(layers.size()) +
         "</b>layers</div>";
  out += "<div class=\"stat\" id=\"trait-type-count\"><b>" + std::to_string(figures.traits.size()) +
         "</b>trait types</div></div>";
  out += "<table><tr><th>trait type</th><th class=\"n\">values</th><th class=\"n\">seen</th></tr>";
  for (const TraitFigures& trait : figures.traits) {
    const auto seen = std::count_if(trait.values.begin(), trait.values.end(),
                                    [](const ValueFigures& value) { return value.count > 0; });
    out += "<tr><td>" + IsolatedHtml(trait.type) + "</td><td class=\"n\">" +
           std::to_string(trait.values.size()) + "</td><td class=\"n\">" + std::to_string(seen) +
           "</td></tr>";
  }
  out += "</table></section>\n";

  // Charts.
  out += "<section id=\"traits\"><h2>Traits: share against configured odds</h2>";
  out += std::string("<p class=\"legend\"><span style=\"background:") + kShareColour +
         "\"></span>share of the collection<span style=\"background:" + kOddsColour +
         "\"></span>configured odds</p><div class=\"charts\">";
  for (const TraitFigures& trait : figures.traits) AppendChart(out, trait);
  out += "</div></section>\n";

  // Ranking: the rarest first, ties in edition order.
  std::vector<size_t> order(artworks.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&figures](size_t a, size_t b) {
    return figures.scores[a].rarity_rank < figures.scores[b].rarity_rank;
  });
  const size_t shown = std::min(order.size(), kRankingRows);
  out += "<section id=\"ranking\"><h2>Ranking</h2><p>";
  out += shown < order.size()
             ? "The " + std::to_string(shown) + " rarest of " + std::to_string(order.size()) +
                   " artworks; every artwork is in <a href=\"rarity.csv\">"
                   "rarity.csv</a>."
             : std::string("Every artwork, the rarest first.");
  out +=
      "</p><div class=\"table\"><table id=\"ranking-table\"><tr><th class=\"n\">rank</th>"
      "<th class=\"n\">edition</th><th>name</th><th class=\"n\">rarity score</th>"
      "<th class=\"n\">information (bits)</th>";
  for (const Layer& layer : layers) out += "<th>" + IsolatedHtml(layer.Name) + "</th>";
  out += "</tr>";
  for (size_t place = 0; place < shown; ++place) {
    const size_t i = order[place];
    const ArtworkScore& score = figures.scores[i];
    out += "<tr><td class=\"n\">" + std::to_string(score.rarity_rank) + "</td><td class=\"n\">" +
           EscapeHtml(artworks[i].edition) + "</td><td>" + IsolatedHtml(artworks[i].name) +
           "</td><td class=\"n\">" + FormatFigure(score.rarity) + "</td><td class=\"n\">" +
           FormatFigure(score.information) + "</td>";
    for (const std::string& value : artworks[i].values) {
      out += "<td>" + IsolatedHtml(value) + "</td>";
    }
    out += "</tr>";
  }
  out += "</table></div></section>\n";

  // Gallery, by edition.
  out += "<section id=\"gallery\"><h2>Gallery</h2><div class=\"gallery\">\n";
  for (size_t i = 0; i < artworks.size(); ++i) {
    const ArtworkScore& score = figures.scores[i];
    out += "<figure><img loading=\"lazy\" decoding=\"async\" src=\"thumbs/" +
           EscapeHtml(EncodeUrlSegment(artworks[i].stem + ".png")) + "\" width=\"" +
           std::to_string(input.thumbnail_sizes[i].first) + "\" height=\"" +
           std::to_string(input.thumbnail_sizes[i].second) + "\" alt=\"" +
           IsolatedText(artworks[i].name) + "\"><figcaption>" + IsolatedHtml(artworks[i].name) +
           "<br>#" + EscapeHtml(artworks[i].edition) + " \xC2\xB7 score " +
           FormatFigure(score.rarity) + " \xC2\xB7 rank " + std::to_string(score.rarity_rank) +
           "</figcaption></figure>\n";
  }
  out += "</div></section>\n</main>";
  out += kScript;
  out += "</body></html>\n";
  return out;
}

}  // namespace tessellor::report
