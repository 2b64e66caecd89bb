// The report page. The summary, the charts and the ranking are written as markup; the
// gallery is built by the page's script from one JSON block (per artwork its edition,
// name, thumbnail size, rank, score and value indices), a screenful at a time as the
// reader scrolls, so a collection of tens of thousands opens at once and filtering it
// only rebuilds what is shown. Images load lazily with their sizes given, so the layout
// never jumps.
//
// Every text from the workspace is escaped where it lands (character references in
// markup, ScriptString in the data block) and isolated for direction; the script puts
// texts into the page as text nodes only, never as markup.
#include "report/page.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "report/references.hpp"

namespace tessellor::report {
namespace {

constexpr std::string_view kStyle = R"(
*{box-sizing:border-box}
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;margin:0;color:#1d2330;background:#f6f5f2;overflow-wrap:anywhere}
main{max-width:1280px;margin:0 auto;padding:24px}
@media (max-width:600px){main{padding:12px}}
h1{font-size:26px;margin:0 0 4px}h2{font-size:20px;margin:32px 0 12px}h3{font-size:16px;margin:0 0 6px}
.summary{display:flex;flex-wrap:wrap;gap:12px;margin:16px 0}
.stat{background:#fff;border-radius:8px;padding:10px 16px;box-shadow:0 1px 2px #0002}
.stat b{display:block;font-size:24px}
.legend span{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;vertical-align:-1px}
.legend span:first-child{margin-left:0}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,380px),1fr));gap:16px}
.chart{background:#fff;border-radius:8px;padding:12px;box-shadow:0 1px 2px #0002;min-width:0}
.chart ul{list-style:none;margin:0;padding:0}
.row{display:grid;grid-template-columns:minmax(0,38%) minmax(0,1fr);gap:2px 10px;padding:3px 0;border-bottom:1px solid #eeece8}
.row:last-child{border-bottom:0}
.flag{color:#c62828}
.row .trait{align-self:center;text-align:left;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.bars{display:flex;flex-direction:column;gap:1px;justify-content:center;min-width:0}
.bar{display:block;height:10px;min-width:1px;border-radius:0 2px 2px 0}
.figs{grid-column:2;font-size:12px;color:#4a5060;font-variant-numeric:tabular-nums}
table{border-collapse:collapse;background:#fff;font-size:13px;width:100%}
th,td{padding:4px 8px;border-bottom:1px solid #e3e1dc;text-align:left}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
.table{overflow-x:auto;box-shadow:0 1px 2px #0002;border-radius:8px}
button.trait{font:inherit;font-size:13px;color:#2a5db0;background:none;border:0;padding:1px 2px;cursor:pointer;max-width:100%}
button.trait:hover,button.trait:focus-visible{text-decoration:underline}
.chips{display:flex;flex-wrap:wrap;gap:4px;margin:4px 0 0;padding:0;list-style:none}
.chips button.trait{background:#eef2fa;border-radius:10px;padding:1px 8px;text-align:left}
.chips .k{color:#4a5060;margin-right:4px}
.chips .k::after{content:":"}
#ranking-list{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,420px),1fr));gap:8px}
.ranked{display:flex;gap:10px;background:#fff;border-radius:8px;padding:8px;box-shadow:0 1px 2px #0002;min-width:0}
.ranked .open{flex:0 0 64px}
.ranked img{width:64px;height:auto}
.ranked .about{flex:1 1 auto;min-width:0;font-size:13px}
.ranked .place{font-weight:600;font-size:15px}
.controls{display:flex;flex-wrap:wrap;gap:8px;align-items:center;margin:0 0 10px}
#filter{font:inherit;padding:6px 10px;border:1px solid #c9c6bf;border-radius:6px;flex:1 1 220px;min-width:0;max-width:420px}
.controls button,#gallery-more button,.viewer-head button{font:inherit;padding:5px 12px;border:1px solid #c9c6bf;border-radius:6px;background:#fff;cursor:pointer}
#gallery-status{margin:0 0 10px;color:#4a5060}
.gallery{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,148px),1fr));gap:10px}
.gallery figure{margin:0;background:#fff;border-radius:8px;padding:8px;text-align:center;box-shadow:0 1px 2px #0002;min-width:0;content-visibility:auto;contain-intrinsic-size:auto 200px}
.gallery img,.ranked img{max-width:100%;height:auto;background:#ddd;display:block;margin:0 auto}
a.open{display:block;cursor:zoom-in}
figcaption{font-size:12px;color:#4a5060}
#gallery-more{text-align:center;margin:12px 0}
dialog{width:min(1000px,calc(100vw - 16px));max-width:none;max-height:calc(100vh - 16px);padding:16px;border:0;border-radius:10px;box-shadow:0 4px 24px #0006;overflow:auto}
dialog::backdrop{background:#1d2330b0}
.viewer-head{display:flex;gap:8px;align-items:flex-start}
.viewer-head h2{flex:1 1 auto;min-width:0;margin:0 0 8px;font-size:18px}
.pictures{display:flex;flex-wrap:wrap;gap:12px}
.pictures figure{margin:0;flex:1 1 260px;min-width:0;text-align:center}
.pictures img,.pictures video{max-width:100%;max-height:70vh;height:auto;width:auto;background:#ddd}
a{color:#2a5db0}
)";

// The page's behaviour: the data block read once; the gallery appended in pages of
// kPage figures as its end comes within reach; clicks on trait buttons (charts, ranking,
// gallery viewer) choose the trait the gallery shows, the text box narrows it by edition
// (a number or a range such as 10-20), name or trait; a thumbnail opens its artwork in a
// dialog. The count of images loaded and decoded is kept in data-thumbs-loaded on <body>,
// with constant work per image (one delegated listener, never a rescan).
constexpr std::string_view kScript = R"JS(<script>(function(){'use strict';
var D=JSON.parse(document.getElementById('collection-data').textContent);
var T=D.types,V=D.values,A=D.artworks,kPage=120;
var ED=0,NAME=1,STEM=2,TW=3,TH=4,RANK=5,SCORE=6,VALUES=7,GIF=8,ANIM=9,VIDEO=10;
var body=document.body,loaded=0;
function seen(i){if(!i.__seen&&i.naturalWidth>0){i.__seen=1;loaded++;body.setAttribute('data-thumbs-loaded',loaded)}}
document.addEventListener('load',function(e){if(e.target.tagName==='IMG')seen(e.target)},true);
var images=document.images;for(var k=0;k<images.length;k++)if(images[k].complete)seen(images[k]);
body.setAttribute('data-thumbs-loaded',loaded);
function $(id){return document.getElementById(id)}
function el(tag,cls,text){var e=document.createElement(tag);if(cls)e.className=cls;if(text!=null)e.textContent=text;return e}
function bdi(text){return el('bdi',null,text)}
function iso(text){return '\u2068'+text+'\u2069'}
function shown(t,v){var s=V[t][v];return s===''?'(empty)':s}
function traitButton(t,v){var b=el('button','trait');b.type='button';b.setAttribute('data-t',t);b.setAttribute('data-v',v);
var k=el('span','k');k.appendChild(bdi(T[t]));b.appendChild(k);b.appendChild(bdi(shown(t,v)));return b}
function thumb(i){var a=A[i],l=el('a','open'),m=el('img');l.href='../images/'+a[STEM]+'.png';l.setAttribute('data-i',i);
m.loading='lazy';m.decoding='async';m.width=a[TW];m.height=a[TH];m.alt=iso(a[NAME]);m.src='thumbs/'+a[STEM]+'.png';l.appendChild(m);return l}
function card(i){var a=A[i],f=el('figure'),c=el('figcaption');f.setAttribute('data-edition',a[ED]);f.appendChild(thumb(i));
c.appendChild(bdi(a[NAME]));c.appendChild(el('br'));c.appendChild(document.createTextNode('#'+a[ED]+(a[RANK]?' \u00b7 score '+a[SCORE]+' \u00b7 rank '+a[RANK]:' \u00b7 '+a[SCORE])));
f.appendChild(c);return f}
var grid=$('gallery-grid'),more=$('gallery-more'),box=$('filter'),status=$('gallery-status'),clear=$('filter-clear');
var chosen=null,list=[],done=0;
function tester(q){q=q.trim().toLowerCase();if(!q)return null;
var m=/^#?0*(\d+)$/.exec(q);if(m)return function(a){return a[ED]===m[1]};
m=/^#?(\d+)\s*[-\u2013]\s*#?(\d+)$/.exec(q);if(m){var lo=+m[1],hi=+m[2];return function(a){var e=+a[ED];return e>=lo&&e<=hi}}
var hit=V.map(function(values,t){var type=T[t].toLowerCase();return values.map(function(v){v=v.toLowerCase();
return v.indexOf(q)>=0||(type+': '+v).indexOf(q)>=0||(type+' '+v).indexOf(q)>=0})});
return function(a){if(a[NAME].toLowerCase().indexOf(q)>=0)return true;for(var t=0;t<T.length;t++)if(hit[t][a[VALUES][t]])return true;return false}}
function page(){var end=Math.min(list.length,done+kPage),f=document.createDocumentFragment();
for(;done<end;done++)f.appendChild(card(list[done]));grid.appendChild(f);
more.hidden=done>=list.length;if(!more.hidden)more.firstChild.textContent='Show more ('+(list.length-done)+' left)'}
function refresh(){var test=tester(box.value);list=[];
for(var i=0;i<A.length;i++){var a=A[i];if(chosen&&a[VALUES][chosen[0]]!==chosen[1])continue;if(test&&!test(a))continue;list.push(i)}
grid.textContent='';done=0;page();
status.textContent=list.length+(list.length===A.length?' artworks':' of '+A.length+' artworks');
if(chosen){status.appendChild(document.createTextNode(' with '));var b=el('b');b.appendChild(bdi(T[chosen[0]]+': '+shown(chosen[0],chosen[1])));status.appendChild(b)}
if(test){status.appendChild(document.createTextNode(' matching '));status.appendChild(bdi('\u201c'+box.value.trim()+'\u201d'))}
clear.hidden=!chosen&&!test;watch()}
var io='IntersectionObserver' in window?new IntersectionObserver(function(e){if(e[0].isIntersecting&&done<list.length){page();watch()}},{rootMargin:'1200px 0px'}):null;
function watch(){if(io){io.unobserve(more);if(!more.hidden)io.observe(more)}}
more.firstChild.addEventListener('click',function(){page();watch()});
var timer=0;box.addEventListener('input',function(){clearTimeout(timer);timer=setTimeout(refresh,120)});
box.addEventListener('keydown',function(e){if(e.key==='Enter'){clearTimeout(timer);refresh()}});
clear.addEventListener('click',function(){chosen=null;box.value='';refresh()});
var viewer=$('viewer');
function open(i){var a=A[i],p=$('viewer-pictures'),t=$('viewer-traits');$('viewer-title').textContent='';$('viewer-title').appendChild(bdi(a[NAME]));
$('viewer-figures').textContent='#'+a[ED]+(a[RANK]?' \u00b7 rarity score '+a[SCORE]+' \u00b7 rank '+a[RANK]+' of '+A.length:' \u00b7 '+a[SCORE]);
p.textContent='';t.textContent='';
function picture(src,label){var f=el('figure'),m=el('img');m.alt=iso(a[NAME])+' '+label;m.src=src;m.style.aspectRatio=a[TW]+'/'+a[TH];
var l=el('a');l.href=src;l.appendChild(m);f.appendChild(l);f.appendChild(el('figcaption',null,label));p.appendChild(f)}
function video(src){var f=el('figure'),v=el('video');v.src=src;v.muted=true;v.loop=true;v.autoplay=true;v.controls=true;v.setAttribute('playsinline','');v.setAttribute('aria-label',iso(a[NAME])+' video');v.style.aspectRatio=a[TW]+'/'+a[TH];
f.appendChild(v);f.appendChild(el('figcaption',null,'video'));p.appendChild(f)}
picture('../images/'+a[STEM]+'.png','still');if(a[ANIM])picture('../'+a[ANIM],'animation');if(a[VIDEO])video('../'+a[VIDEO]);if(a[GIF])picture('../gifs/'+a[STEM]+'.gif',a[ANIM]?'layers':'animation');
for(var k=0;k<T.length;k++){var li=el('li');li.appendChild(traitButton(k,a[VALUES][k]));t.appendChild(li)}
viewer.setAttribute('data-edition',a[ED]);if(!viewer.open){if(viewer.showModal)viewer.showModal();else viewer.setAttribute('open','')}}
function shut(){if(viewer.close)viewer.close();else viewer.removeAttribute('open')}
$('viewer-close').addEventListener('click',shut);
viewer.addEventListener('click',function(e){if(e.target===viewer)shut()});
document.addEventListener('click',function(e){if(e.button||e.ctrlKey||e.metaKey||e.shiftKey||e.altKey)return;
var b=e.target.closest('button.trait');if(b){e.preventDefault();chosen=[+b.getAttribute('data-t'),+b.getAttribute('data-v')];box.value='';
if(viewer.open)shut();refresh();$('gallery').scrollIntoView();return}
var o=e.target.closest('a.open');if(o){e.preventDefault();open(+o.getAttribute('data-i'))}});
refresh();body.setAttribute('data-ready','1')})();</script>)JS";

// Texts from the workspace (the prefix, names, trait types and values) may hold right-to-left
// letters or bidirectional controls such as U+202E. Each is shown isolated, so its direction
// stays inside it and never reorders the page's own text around it: in a <bdi> in HTML, and
// between U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE where no markup may
// go (the window title, tooltips, the images' alternative text). The script does the same.
std::string IsolatedHtml(std::string_view text) { return "<bdi>" + EscapeHtml(text) + "</bdi>"; }
std::string IsolatedText(std::string_view text) {
  return "\xE2\x81\xA8" + EscapeHtml(text) + "\xE2\x81\xA9";
}

std::string Percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", fraction * 100);
  return text;
}

std::string ShownValue(const std::string& value) { return value.empty() ? "(empty)" : value; }

// One figure drawn per trait value: a bar in the charts, a key in the legend and a
// percentage in the value's line. More references of a value are one more line here.
struct Series {
  std::string_view css;  // class of its bars
  std::string_view colour;
  std::string_view legend;
  std::optional<double> (*fraction)(const ValueFigures&);
  // Shown in place of 0% when the configured odds are not 0 (the rules leave it out).
  const char* zero_text = nullptr;
};
constexpr Series kSeries[] = {
    {"share", "#3b6fd6", "share of the collection",
     [](const ValueFigures& value) { return std::optional<double>(value.share); }},
    // A quota'd value has an exact count in place of odds.
    {"odds", "#f0a23a", "configured odds",
     [](const ValueFigures& value) { return value.quota ? std::nullopt : value.odds; }},
    {"ruled", "#8c6bb1", "odds under the rules",
     [](const ValueFigures& value) { return value.ruled_odds; }, "ruled out"},
};

std::string SeriesPercent(const Series& series, const ValueFigures& value) {
  if (value.quota && &series == &kSeries[1]) {
    return "exactly " + std::to_string(*value.quota) + (value.MissesQuota() ? " (missed)" : "");
  }
  const std::optional<double> fraction = series.fraction(value);
  if (!fraction) return "-";
  if (*fraction == 0 && series.zero_text != nullptr && value.odds.value_or(0) > 0) {
    return series.zero_text;
  }
  return Percent(*fraction);
}

// The counts 99% of runs of this many artworks give ("2\u20136"), or "-" without them.
std::string BandText(const ValueFigures& value) {
  return value.band
             ? std::to_string(value.band->low) + "\xE2\x80\x93" + std::to_string(value.band->high)
             : std::string("-");
}

// A trait value that chooses what the gallery shows: type index `t`, value index `v`.
std::string TraitButton(size_t t, size_t v, const std::string& inner, const std::string& title) {
  return "<button type=\"button\" class=\"trait\" data-t=\"" + std::to_string(t) + "\" data-v=\"" +
         std::to_string(v) + "\" title=\"" + title + "\">" + inner + "</button>";
}

// The chart of one trait type: per value its button, a bar per series (widths relative to
// the largest figure of the chart) and the figures in words.
void AppendChart(std::string& out, size_t t, const TraitFigures& trait) {
  double largest = 0;
  for (const ValueFigures& value : trait.values) {
    for (const Series& series : kSeries)
      largest = std::max(largest, series.fraction(value).value_or(0));
  }
  if (largest <= 0) largest = 1;
  out += "<div class=\"chart\"><h3>" + IsolatedHtml(trait.type) + "</h3><ul class=\"rows\">";
  for (size_t v = 0; v < trait.values.size(); ++v) {
    const ValueFigures& value = trait.values[v];
    std::string title =
        IsolatedText(ShownValue(value.value)) + ": " + std::to_string(value.count) + " artworks";
    std::string figures = std::to_string(value.count);
    for (const Series& series : kSeries) {
      title += ", " + std::string(series.legend) + " " + SeriesPercent(series, value);
      figures += (&series == kSeries ? " \xC2\xB7 " : " / ") + SeriesPercent(series, value);
    }
    // The band of counts for this many artworks, and a flag when the count is outside it.
    title +=
        ", 99% of runs of this size " + BandText(value) + (value.OutsideBand() ? " (outside)" : "");
    figures += " \xC2\xB7 " + BandText(value);
    if (value.OutsideBand()) figures += "<b class=\"flag\"> \xE2\x9A\x91 outside</b>";
    out += std::string("<li class=\"row") + (value.OutsideBand() ? " outside-band" : "") + "\">" +
           TraitButton(t, v, IsolatedHtml(ShownValue(value.value)), title);
    out += "<span class=\"bars\">";
    for (const Series& series : kSeries) {
      char width[32];
      std::snprintf(width, sizeof width, "%.2f%%",
                    series.fraction(value).value_or(0) / largest * 100);
      out += "<i class=\"bar " + std::string(series.css) + "\" style=\"width:" + width +
             ";background:" + std::string(series.colour) + "\"></i>";
    }
    out += "</span><span class=\"figs\">" + figures + "</span></li>";
  }
  out += "</ul></div>";
}

// The thumbnail of artwork `i`, a link to its still that the script opens in the viewer.
std::string ThumbnailLink(size_t i, const ArtworkRecord& artwork,
                          std::pair<uint32_t, uint32_t> size) {
  const std::string stem = EncodeUrlSegment(artwork.stem);
  return "<a class=\"open\" href=\"../images/" + EscapeHtml(stem) + ".png\" data-i=\"" +
         std::to_string(i) + "\"><img loading=\"lazy\" decoding=\"async\" src=\"thumbs/" +
         EscapeHtml(stem) + ".png\" width=\"" + std::to_string(size.first) + "\" height=\"" +
         std::to_string(size.second) + "\" alt=\"" + IsolatedText(artwork.name) + "\"></a>";
}

void AppendJsonStrings(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += ScriptString(texts[i]);
  }
  out += ']';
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
        // Control characters have no place in a page: shown as U+FFFD.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
            c == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string ScriptString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) {
      out += "\\ufffd";  // a control character shown as U+FFFD, as in the markup
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&' || byte == 0x7f) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string BuildReportPage(const PageInput& input) {
  const std::vector<Layer>& layers = *input.layers;
  const std::vector<ArtworkRecord>& artworks = *input.artworks;
  const CollectionFigures& figures = *input.figures;

  // Per trait type, its values as the page numbers them: the figures' values in order,
  // then (never expected from a reading the figures came from) any other value met.
  std::vector<std::vector<std::string>> values(figures.traits.size());
  std::vector<std::unordered_map<std::string, size_t>> index(figures.traits.size());
  for (size_t t = 0; t < figures.traits.size(); ++t) {
    for (const ValueFigures& value : figures.traits[t].values) {
      index[t].emplace(value.value, values[t].size());
      values[t].push_back(value.value);
    }
  }
  const auto value_index = [&](size_t t, const std::string& value) {
    const auto [found, added] = index[t].emplace(value, values[t].size());
    if (added) values[t].push_back(value);
    return found->second;
  };

  std::string out;
  out.reserve(8192 + artworks.size() * 96);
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
  out +=
      "<div class=\"table\"><table><tr><th>trait type</th><th class=\"n\">values</th>"
      "<th class=\"n\">seen</th></tr>";
  for (const TraitFigures& trait : figures.traits) {
    const auto seen = std::count_if(trait.values.begin(), trait.values.end(),
                                    [](const ValueFigures& value) { return value.count > 0; });
    out += "<tr><td>" + IsolatedHtml(trait.type) + "</td><td class=\"n\">" +
           std::to_string(trait.values.size()) + "</td><td class=\"n\">" + std::to_string(seen) +
           "</td></tr>";
  }
  out += "</table></div>";
  const std::vector<std::string> outside = DescribeOutsideBands(figures);
  if (!outside.empty()) {
    out +=
        "<p id=\"outside-band\">\xE2\x9A\x91 Outside the counts 99% of runs of this size give "
        "(a damaged or mixed collection, or a fault?):";
    for (const std::string& text : outside) out += "<br>" + IsolatedHtml(text);
    out += "</p>";
  }
  out += "</section>\n";

  // Charts.
  out += "<section id=\"traits\"><h2>Traits: share against configured odds</h2>";
  out += "<p class=\"legend\">";
  for (const Series& series : kSeries) {
    out += "<span style=\"background:" + std::string(series.colour) + "\"></span>" +
           std::string(series.legend);
  }
  out +=
      "</p><p>Figures: count \xC2\xB7 share / configured / under the rules \xC2\xB7 counts in "
      "99% of runs of " +
      std::to_string(artworks.size()) +
      " artworks (\xE2\x9A\x91 outside). Choose a value to see the artworks that carry "
      "it.</p><div class=\"charts\">";
  for (size_t t = 0; t < figures.traits.size(); ++t) AppendChart(out, t, figures.traits[t]);
  out += "</div></section>\n";

  // Ranking: the rarest first, ties in edition order.
  // One-of-ones are ranked apart, in their own section after it.
  std::vector<size_t> order, one_of_ones;
  for (size_t i = 0; i < artworks.size(); ++i) {
    (artworks[i].one_of_one ? one_of_ones : order).push_back(i);
  }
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
  out += "</p><ol id=\"ranking-list\">";
  for (size_t place = 0; place < shown; ++place) {
    const size_t i = order[place];
    const ArtworkScore& score = figures.scores[i];
    out += "<li class=\"ranked\" data-edition=\"" + EscapeHtml(artworks[i].edition) + "\">" +
           ThumbnailLink(i, artworks[i], input.thumbnail_sizes[i]) +
           "<div class=\"about\"><div class=\"place\">" + std::to_string(score.rarity_rank) + ". " +
           IsolatedHtml(artworks[i].name) + " <small>#" + EscapeHtml(artworks[i].edition) +
           "</small></div><div>rarity score " + FormatFigure(score.rarity) + " \xC2\xB7 " +
           FormatFigure(score.information) + " bits</div><ul class=\"chips\">";
    for (size_t t = 0; t < artworks[i].values.size() && t < figures.traits.size(); ++t) {
      const std::string& value = artworks[i].values[t];
      const std::string label =
          IsolatedText(figures.traits[t].type) + ": " + IsolatedText(ShownValue(value));
      out += "<li>" +
             TraitButton(t, value_index(t, value),
                         "<span class=\"k\">" + IsolatedHtml(figures.traits[t].type) + "</span>" +
                             IsolatedHtml(ShownValue(value)),
                         label) +
             "</li>";
    }
    out += "</ul></div></li>";
  }
  out += "</ol></section>\n";
  if (!one_of_ones.empty()) {
    out +=
        "<section id=\"one-of-ones\"><h2>One-of-ones</h2><p>Placed by hand, not drawn: "
        "outside the figures and the ranking.</p><div class=\"table\"><table "
        "id=\"one-of-ones-table\"><tr><th class=\"n\">edition</th><th>name</th>";
    for (const Layer& layer : layers) out += "<th>" + IsolatedHtml(layer.Name) + "</th>";
    out += "</tr>";
    for (const size_t i : one_of_ones) {
      out += "<tr><td class=\"n\">" + EscapeHtml(artworks[i].edition) + "</td><td>" +
             IsolatedHtml(artworks[i].name) + "</td>";
      for (const std::string& value : artworks[i].values) {
        out += "<td>" + IsolatedHtml(value) + "</td>";
      }
      out += "</tr>";
    }
    out += "</table></div></section>\n";
  }

  // Gallery: built by the script from the data block below.
  out +=
      "<section id=\"gallery\"><h2>Gallery</h2><div class=\"controls\">"
      "<input type=\"search\" id=\"filter\" placeholder=\"Filter: edition (12, 10-20), name or "
      "trait\" aria-label=\"Filter the gallery by edition, name or trait\" autocomplete=\"off\">"
      "<button type=\"button\" id=\"filter-clear\" hidden>Show all</button></div>"
      "<p id=\"gallery-status\" aria-live=\"polite\"></p>"
      "<noscript><p>The gallery and the artwork viewer need JavaScript; every thumbnail is in "
      "thumbs/.</p></noscript>"
      "<div class=\"gallery\" id=\"gallery-grid\"></div>"
      "<div id=\"gallery-more\" hidden><button type=\"button\">Show more</button></div>"
      "</section>\n</main>\n";
  out +=
      "<dialog id=\"viewer\" aria-labelledby=\"viewer-title\"><div class=\"viewer-head\">"
      "<h2 id=\"viewer-title\"></h2><button type=\"button\" id=\"viewer-close\" "
      "aria-label=\"Close\">\xC3\x97</button></div><div class=\"pictures\" id=\"viewer-pictures\">"
      "</div><p id=\"viewer-figures\"></p><ul class=\"chips\" id=\"viewer-traits\"></ul>"
      "</dialog>\n";

  // The data block: trait types, their values, and per artwork [edition, name, URL-encoded
  // stem, thumbnail width, height, rarity rank (0 for a one-of-one), rarity score (or
  // "one-of-one"), value indices, GIF (1 or 0), and its animation's URL below the output
  // folder when it has one ("" when it has a video only), then its video's].
  std::string data = "{\"types\":[";
  for (size_t t = 0; t < figures.traits.size(); ++t) {
    if (t > 0) data += ',';
    data += ScriptString(figures.traits[t].type);
  }
  data += "],\"artworks\":[";
  for (size_t i = 0; i < artworks.size(); ++i) {
    const ArtworkRecord& artwork = artworks[i];
    if (i > 0) data += ",\n";
    data += '[' + ScriptString(artwork.edition) + ',' + ScriptString(artwork.name) + ',' +
            ScriptString(EncodeUrlSegment(artwork.stem)) + ',' +
            std::to_string(input.thumbnail_sizes[i].first) + ',' +
            std::to_string(input.thumbnail_sizes[i].second) + ',' +
            std::to_string(figures.scores[i].rarity_rank) + ',' +
            ScriptString(artwork.one_of_one ? std::string(kOneOfOneRank)
                                            : FormatFigure(figures.scores[i].rarity)) +
            ",[";
    for (size_t t = 0; t < artwork.values.size() && t < figures.traits.size(); ++t) {
      if (t > 0) data += ',';
      data += std::to_string(value_index(t, artwork.values[t]));
    }
    data += "],";
    data += artwork.has_gif ? '1' : '0';
    const auto url = [](const std::string& path) {
      const size_t slash = path.rfind('/');
      return ScriptString(path.substr(0, slash + 1) + EncodeUrlSegment(path.substr(slash + 1)));
    };
    const bool animated = i < input.animations.size() && !input.animations[i].empty();
    const bool video = i < input.videos.size() && !input.videos[i].empty();
    if (animated || video) data += ',' + (animated ? url(input.animations[i]) : "\"\"");
    if (video) data += ',' + url(input.videos[i]);
    data += ']';
  }
  // The values last: artworks may have added some.
  data += "],\n\"values\":[";
  for (size_t t = 0; t < values.size(); ++t) {
    if (t > 0) data += ',';
    AppendJsonStrings(data, values[t]);
  }
  data += "]}";
  out += "<script type=\"application/json\" id=\"collection-data\">";
  out += data;
  out += "</script>";
  out += kScript;
  out += "</body></html>\n";
  return out;
}

}  // namespace tessellor::report
