// Strict reading of the configuration JSON into Config. Keys apply in document order
// through nlohmann/json's SAX interface, matched exactly first and then without regard
// to case; every field takes only its own JSON kind and range.
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/logger.hpp"
#include "workspace/config.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {
namespace {

using Json = nlohmann::json;

// The reader's texts: the kinds of value a key holds, and the faults that name them. "%v"
// stands for one argument, filled in left to right.
constexpr std::string_view kAText = "a text";
constexpr std::string_view kABoolean = "a boolean";
constexpr std::string_view kANumber = "a number";
constexpr std::string_view kAnObject = "an object";
constexpr std::string_view kAList = "a list";
constexpr std::string_view kExpectedFound = "%v: expected %v, found %v";
constexpr std::string_view kTooManyEntries = "%v: more than the limit of %v entries";
constexpr std::string_view kOutOfRange = "%v: %v is out of range (%v)";

// ---------------------------------------------------------------------------------------
// Preparing the bytes for the parser.
//
// The parser refuses three things the configuration accepts: bytes that are not UTF-8
// inside a string (each becomes U+FFFD), escapes of lone surrogates (each becomes
// \ufffd) and numbers too large for a double (it stops with an overflow even when the
// value belongs to a key we skip). The pass below rewrites those in a copy of the text.
// Overflowing numbers become a "0" padded with spaces to the same length and are
// remembered by their position among the document's number tokens, which is the order
// in which the parser reports numbers, so the handler can tell them apart again.

struct PreparedText {
  std::string text;
  // Offsets in `text` where one bad byte became the three bytes of U+FFFD.
  std::vector<size_t> replaced_at;
  // (index among the number tokens, original token) of every overflowing number.
  std::vector<std::pair<size_t, std::string>> overflows;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at `pos`, or -1.
long Hex4(std::string_view s, size_t pos) {
  if (pos + 4 > s.size()) return -1;
  long value = 0;
  for (size_t k = 0; k < 4; ++k) {
    int digit = HexValue(s[pos + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// End of the longest JSON number starting at `i`, scanned greedily as the parser's lexer
// does, or npos when the text there is not a number (the parser fails at that point).
size_t ScanNumber(std::string_view s, size_t i) {
  size_t j = i;
  if (j < s.size() && s[j] == '-') ++j;
  if (j < s.size() && s[j] == '0') {
    ++j;
  } else if (j < s.size() && s[j] >= '1' && s[j] <= '9') {
    while (j < s.size() && IsDigit(s[j])) ++j;
  } else {
    return std::string_view::npos;
  }
  if (j < s.size() && s[j] == '.') {
    ++j;
    if (j >= s.size() || !IsDigit(s[j])) return std::string_view::npos;
    while (j < s.size() && IsDigit(s[j])) ++j;
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j >= s.size() || !IsDigit(s[j])) return std::string_view::npos;
    while (j < s.size() && IsDigit(s[j])) ++j;
  }
  return j;
}

bool OverflowsDouble(std::string_view token) {
  std::string copy(token);
  return std::isinf(std::strtod(copy.c_str(), nullptr));
}

PreparedText Prepare(std::string_view in) {
  PreparedText out;
  out.text.reserve(in.size() + 16);
  bool in_string = false;
  bool numbers_in_step = true;  // false after a token the parser will refuse
  size_t number_index = 0;
  size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        out.text += c;
        ++i;
      } else if (numbers_in_step && (c == '-' || IsDigit(c))) {
        size_t end = ScanNumber(in, i);
        if (end == std::string_view::npos) {
          numbers_in_step = false;  // the parser stops here with a syntax error
          out.text += c;
          ++i;
          continue;
        }
        std::string_view token = in.substr(i, end - i);
        if (OverflowsDouble(token)) {
          out.overflows.emplace_back(number_index, std::string(token));
          out.text += '0';
          out.text.append(token.size() - 1, ' ');
        } else {
          out.text += token;
        }
        ++number_index;
        i = end;
      } else {
        out.text += c;
        ++i;
      }
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.text += c;
      ++i;
    } else if (c == '\\') {
      if (i + 1 < in.size() && in[i + 1] == 'u') {
        long unit = Hex4(in, i + 2);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          long low =
              (i + 12 <= in.size() && in[i + 6] == '\\' && in[i + 7] == 'u') ? Hex4(in, i + 8) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            out.text.append(in.substr(i, 12));
            i += 12;
          } else {
            out.text += "\\ufffd";
            i += 6;
          }
          continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          out.text += "\\ufffd";
          i += 6;
          continue;
        }
      }
      // Any other escape goes to the parser as written; it judges the escape itself.
      out.text += c;
      ++i;
      if (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) {
        out.text += in[i];
        ++i;
      }
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out.text += c;
      ++i;
    } else {
      utf8proc_int32_t code_point = 0;
      utf8proc_ssize_t length =
          utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(in.data() + i),
                           static_cast<utf8proc_ssize_t>(in.size() - i), &code_point);
      if (length > 0) {
        out.text.append(in.substr(i, static_cast<size_t>(length)));
        i += static_cast<size_t>(length);
      } else {
        out.replaced_at.push_back(out.text.size());
        out.text += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Keys: exact match first, then without regard to case.
//
// Case is ignored by Unicode simple case folding, one code point for one code point,
// computed as the simple lowercase of the simple uppercase. That agrees with the
// folding table for every cased letter (final sigma, long s, the Kelvin and Ohm signs,
// title-case digraphs, Cherokee) except the two Turkish i's, which the default folding
// leaves alone and so do we.

utf8proc_int32_t Fold(utf8proc_int32_t c) {
  if (c == 0x130 || c == 0x131) return c;
  return utf8proc_tolower(utf8proc_toupper(c));
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    utf8proc_int32_t ca = 0, cb = 0;
    utf8proc_ssize_t la = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(a.data() + i),
                                           static_cast<utf8proc_ssize_t>(a.size() - i), &ca);
    utf8proc_ssize_t lb = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(b.data() + j),
                                           static_cast<utf8proc_ssize_t>(b.size() - j), &cb);
    if (la <= 0 || lb <= 0) {
      if (a[i] != b[j]) return false;
      ++i;
      ++j;
      continue;
    }
    if (Fold(ca) != Fold(cb)) return false;
    i += static_cast<size_t>(la);
    j += static_cast<size_t>(lb);
  }
  return i == a.size() && j == b.size();
}

// A value that is skipped: its key matched no field.
struct Skip {};

constexpr std::string_view kOneOfOnesKey = "one_of_ones";
constexpr std::string_view kMetadataKey = "Metadata";
constexpr std::string_view kAttributesKey = "attributes";
constexpr std::string_view kAnimationKey = "animation";
constexpr std::string_view kGroupsKey = "groups";

// What the next value fills; a null Skip* (the default) stands for a skipped value.
using Target =
    std::variant<Skip*, std::string*, bool*, int64_t*, uint64_t*, uint8_t*, uint32_t*, float*,
                 double*, Config*, GifSettings*, ArtworkSettings*, LayerSettings*, Metadata*,
                 SolanaSettings*, Creator*, std::vector<LayerSettings>*,
                 std::optional<std::vector<Creator>>*, std::vector<RuleSettings>*, RuleSettings*,
                 std::vector<RuleCondition>*, std::vector<std::string>*, std::vector<LayerQuotas>*,
                 std::vector<QuotaCount>*>;

struct Field {
  std::string_view key;
  Target target;
};

// With `known`, a key that matches nothing leaves the keys it was compared with there.
std::optional<Field> Match(std::string_view key, std::initializer_list<Field> fields,
                           std::vector<std::string>* known) {
  for (const Field& field : fields) {
    if (field.key == key) return field;
  }
  for (const Field& field : fields) {
    if (EqualFold(field.key, key)) return field;
  }
  if (known != nullptr) {
    for (const Field& field : fields) known->emplace_back(field.key);
  }
  return std::nullopt;
}

std::optional<Field> FieldOf(Config& c, std::string_view key,
                             std::vector<std::string>* known = nullptr) {
  return Match(key,
               {{"layers_directory", &c.LayersDirectory},
                {"output_directory", &c.OutputDirectory},
                {"delimitter", &c.Delimitter},
                {"gif", &c.Gif},
                {"artwork", &c.Artwork},
                {"layers", &c.Layers},
                {"Metadata", &c.Metadata},
                {"rules", &c.Rules},
                {"quotas", &c.Quotas},
                // Read apart, by DecodeOneOfOnes, once the whole document is known good.
                {kOneOfOnesKey, static_cast<Skip*>(nullptr)},
                // Read apart as well, by DecodeAnimation.
                {kAnimationKey, static_cast<Skip*>(nullptr)},
                // And by DecodeGroups.
                {kGroupsKey, static_cast<Skip*>(nullptr)}},
               known);
}

std::optional<Field> FieldOf(GifSettings& g, std::string_view key,
                             std::vector<std::string>* known = nullptr) {
  return Match(key, {{"export", &g.Export}, {"repeat", &g.Repeat}, {"delay", &g.Delay}}, known);
}

std::optional<Field> FieldOf(ArtworkSettings& a, std::string_view key,
                             std::vector<std::string>* known = nullptr) {
  return Match(key,
               {{"prefix", &a.Prefix},
                {"width", &a.Width},
                {"height", &a.Height},
                {"compression_level", &a.CompressionLevel},
                {"background", &a.Background}},
               known);
}

std::optional<Field> FieldOf(LayerSettings& l, std::string_view key,
                             std::vector<std::string>* known = nullptr) {
  return Match(key, {{"name", &l.Name}, {"opacity", &l.Opacity}, {"by_pass_dna", &l.ByPassDNA}},
               known);
}

std::optional<Field> FieldOf(Metadata& m, std::string_view key,
                             std::vector<std::string>* known = nullptr) {
  return Match(key,
               {{"export", &m.Export},
                {"network", &m.Network},
                {"description", &m.Description},
                {"base_url", &m.BaseUrl},
                {"background_color", &m.BackgroundColor},
                {"youtube_url", &m.YoutubeUrl},
                {"solana", &m.Solana},
                {"omit_values", &m.OmitValues},
                {"external_url", &m.ExternalUrl},
                // Read apart, by DecodeAttributes: values take two kinds.
                {kAttributesKey, static_cast<Skip*>(nullptr)}},
               known);
}

std::optional<Field> FieldOf(SolanaSettings& s, std::string_view key,
                             std::vector<std::string>* known = nullptr) {
  return Match(key,
               {{"symbol", &s.Symbol},
                {"seller_fee_basis_points", &s.SellerFeeBasisPoints},
                {"external_url", &s.ExternalUrl},
                {"creators", &s.Creators}},
               known);
}

std::optional<Field> FieldOf(Creator& c, std::string_view key,
                             std::vector<std::string>* known = nullptr) {
  return Match(key, {{"address", &c.Address}, {"share", &c.Share}}, known);
}

std::optional<Field> FieldOf(RuleSettings& r, std::string_view key,
                             std::vector<std::string>* known = nullptr) {
  return Match(key, {{"if", &r.If}, {"never", &r.Never}, {"always", &r.Always}}, known);
}

// The conditions of a rule side are keyed by layer names: every key opens one condition,
// whose value is a name or a list of names.
std::optional<Field> FieldOf(std::vector<RuleCondition>& side, std::string_view key,
                             std::vector<std::string>* /*known*/ = nullptr) {
  RuleCondition& condition = side.emplace_back();
  condition.Layer = std::string(key);
  return Field{condition.Layer, &condition.Values};
}

// Quotas are keyed by layer names, and each layer's counts by element names: every key opens
// one entry.
std::optional<Field> FieldOf(std::vector<LayerQuotas>& quotas, std::string_view key,
                             std::vector<std::string>* /*known*/ = nullptr) {
  LayerQuotas& layer = quotas.emplace_back();
  layer.Layer = std::string(key);
  return Field{layer.Layer, &layer.Counts};
}

std::optional<Field> FieldOf(std::vector<QuotaCount>& counts, std::string_view key,
                             std::vector<std::string>* /*known*/ = nullptr) {
  QuotaCount& count = counts.emplace_back();
  count.Element = std::string(key);
  return Field{count.Element, &count.Count};
}

// The most keys a keyed list takes, or 0 for a record of fixed fields.
size_t MostKeys(const Target& target) {
  if (std::holds_alternative<std::vector<RuleCondition>*>(target)) return kMaxRuleConditions;
  if (std::holds_alternative<std::vector<LayerQuotas>*>(target)) return kMaxQuotaLayers;
  if (std::holds_alternative<std::vector<QuotaCount>*>(target)) return kMaxQuotaElements;
  return 0;
}

size_t KeyedEntries(const Target& target) {
  if (auto* side = std::get_if<std::vector<RuleCondition>*>(&target)) return (*side)->size();
  if (auto* quotas = std::get_if<std::vector<LayerQuotas>*>(&target)) return (*quotas)->size();
  if (auto* counts = std::get_if<std::vector<QuotaCount>*>(&target)) return (*counts)->size();
  return 0;
}

template <typename T>
concept Record = requires(T& record, std::string_view key) {
  FieldOf(record, key);
};

// The JSON kind a target takes, for fault texts.
std::string_view ExpectedKind(const Target& target) {
  return std::visit(
      [](auto* p) -> std::string_view {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>)
          return kAText;
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
          return "a text or a list of texts";
        else if constexpr (std::is_same_v<T, bool>)
          return kABoolean;
        else if constexpr (std::is_integral_v<T>)
          return "an integer";
        else if constexpr (std::is_floating_point_v<T>)
          return kANumber;
        else if constexpr (Record<T>)
          return kAnObject;
        else
          return kAList;
      },
      target);
}

// One number as the parser reported it.
struct Number {
  enum class Sign { kNonNegative, kNegative, kFloat } sign = Sign::kNonNegative;
  uint64_t magnitude = 0;  // kNonNegative: the value
  int64_t negative = 0;    // kNegative: the value
  double real = 0;         // kFloat: the value
  std::string text;        // the number as written (kFloat and overflows only)
  bool overflow = false;   // too large for a double
};

bool HasFractionOrExponent(std::string_view text) {
  return text.find_first_of(".eE") != std::string_view::npos;
}

std::string NumberText(const Number& n) {
  switch (n.sign) {
    case Number::Sign::kNonNegative:
      return std::to_string(n.magnitude);
    case Number::Sign::kNegative:
      return std::to_string(n.negative);
    case Number::Sign::kFloat:
      break;
  }
  return n.text;
}

// The most entries the list `target` takes (the reasons are given in config.hpp).
size_t MostEntries(const Target& target) {
  if (std::holds_alternative<std::vector<LayerSettings>*>(target)) return kMaxConfigLayers;
  if (std::holds_alternative<std::vector<RuleSettings>*>(target)) return kMaxConfigRules;
  if (std::holds_alternative<std::vector<std::string>*>(target)) return kMaxConditionValues;
  return kMaxConfigCreators;
}

// ---------------------------------------------------------------------------------------
// The SAX handler.

class ConfigReader final : public nlohmann::json_sax<Json> {
 public:
  ConfigReader(Config& config, const PreparedText& prepared, std::string_view original,
               ConfigKeys* keys)
      : root_(&config), prepared_(prepared), original_(original), keys_(keys) {}

  const std::string& fault() const { return fault_; }
  // Whether the top level named "one_of_ones", whose value is left to DecodeOneOfOnes.
  bool one_of_ones_met() const { return one_of_ones_met_; }
  // Whether Metadata named "attributes", whose value is left to DecodeAttributes.
  bool attributes_met() const { return attributes_met_; }
  // Whether the top level named "animation", read by DecodeAnimation.
  bool animation_met() const { return animation_met_; }
  // Whether the top level named "groups", read by DecodeGroups.
  bool groups_met() const { return groups_met_; }

  bool null() override {
    if (Skipping()) return true;
    std::optional<Slot> next = NextSlot();
    if (!next) return false;
    Slot slot = std::move(*next);
    // Null leaves a field as it stands and empties a list.
    if (auto* layers = std::get_if<std::vector<LayerSettings>*>(&slot.target)) (*layers)->clear();
    if (auto* creators = std::get_if<std::optional<std::vector<Creator>>*>(&slot.target)) {
      (*creators)->reset();
    }
    if (auto* rules = std::get_if<std::vector<RuleSettings>*>(&slot.target)) (*rules)->clear();
    if (auto* names = std::get_if<std::vector<std::string>*>(&slot.target)) (*names)->clear();
    if (auto* quotas = std::get_if<std::vector<LayerQuotas>*>(&slot.target)) (*quotas)->clear();
    return true;
  }

  bool boolean(bool value) override {
    if (Skipping()) return true;
    std::optional<Slot> next = NextSlot();
    if (!next) return false;
    Slot slot = std::move(*next);
    if (Skipped(slot)) return true;
    if (auto* field = std::get_if<bool*>(&slot.target)) {
      **field = value;
      return true;
    }
    return WrongKind(slot, kABoolean);
  }

  bool number_integer(number_integer_t value) override {
    Number n;
    n.sign = Number::Sign::kNegative;
    n.negative = value;
    if (value >= 0) {  // not produced by the parser, kept sound anyway
      n.sign = Number::Sign::kNonNegative;
      n.magnitude = static_cast<uint64_t>(value);
    }
    return OnNumber(std::move(n));
  }

  bool number_unsigned(number_unsigned_t value) override {
    Number n;
    n.magnitude = value;
    return OnNumber(std::move(n));
  }

  bool number_float(number_float_t value, const string_t& text) override {
    Number n;
    n.sign = Number::Sign::kFloat;
    n.real = value;
    n.text = text;
    return OnNumber(std::move(n));
  }

  bool string(string_t& value) override {
    if (Skipping()) return true;
    std::optional<Slot> next = NextSlot();
    if (!next) return false;
    Slot slot = std::move(*next);
    if (Skipped(slot)) return true;
    if (auto* field = std::get_if<std::string*>(&slot.target)) {
      **field = std::move(value);
      return true;
    }
    if (auto* names = std::get_if<std::vector<std::string>*>(&slot.target)) {
      **names = {std::move(value)};
      return true;
    }
    return WrongKind(slot, kAText);
  }

  bool binary(binary_t& /*value*/) override {
    fault_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t /*elements*/) override {
    if (Skipping()) {
      ++frames_.back().skip_depth;
      return true;
    }
    std::optional<Slot> next = NextSlot();
    if (!next) return false;
    Slot slot = std::move(*next);
    if (Skipped(slot)) {
      frames_.push_back({Frame::Type::kSkip, {}, {}, 1});
      return true;
    }
    bool is_record = std::visit(
        [](auto* p) {
          if constexpr (std::is_same_v<decltype(p), Skip*>)
            return false;
          else
            return Record<std::remove_pointer_t<decltype(p)>>;
        },
        slot.target);
    if (!is_record) return WrongKind(slot, kAnObject);
    // A record named twice takes the second object's keys on top of the first's.
    frames_.push_back({Frame::Type::kRecord, slot.target, std::move(slot.path)});
    return true;
  }

  bool key(string_t& key) override {
    if (Skipping()) return true;
    Frame& frame = frames_.back();
    // Every key of a rule's side opens one more condition, and every key of the quotas one
    // more entry.
    if (const size_t most = MostKeys(frame.target);
        most > 0 && KeyedEntries(frame.target) >= most) {
      return TooManyEntries(frame.path, most);
    }
    std::vector<std::string> known;
    std::optional<Field> field = std::visit(
        [&](auto* p) -> std::optional<Field> {
          if constexpr (std::is_same_v<decltype(p), Skip*>) {
            return std::nullopt;
          } else if constexpr (Record<std::remove_pointer_t<decltype(p)>>) {
            return FieldOf(*p, key, keys_ != nullptr ? &known : nullptr);
          } else {
            return std::nullopt;
          }
        },
        frame.target);
    if (!field) {
      pending_ = Slot{};
      if (keys_ != nullptr && frame.type == Frame::Type::kRecord) {
        keys_->unknown.push_back({frame.path, key, std::move(known)});
      }
    } else {
      std::string path =
          frame.path.empty() ? std::string(field->key) : frame.path + "." + std::string(field->key);
      if (keys_ != nullptr) keys_->filled.push_back(path);
      if (frames_.size() == 1 && field->key == kOneOfOnesKey) one_of_ones_met_ = true;
      if (frames_.size() == 2 && frame.path == kMetadataKey && field->key == kAttributesKey) {
        attributes_met_ = true;
      }
      if (frames_.size() == 1 && field->key == kAnimationKey) animation_met_ = true;
      if (frames_.size() == 1 && field->key == kGroupsKey) groups_met_ = true;
      pending_ = Slot{field->target, std::move(path)};
    }
    return true;
  }

  bool end_object() override { return EndContainer(); }

  bool start_array(std::size_t /*elements*/) override {
    if (Skipping()) {
      ++frames_.back().skip_depth;
      return true;
    }
    std::optional<Slot> next = NextSlot();
    if (!next) return false;
    Slot slot = std::move(*next);
    if (Skipped(slot)) {
      frames_.push_back({Frame::Type::kSkip, {}, {}, 1});
      return true;
    }
    // A list named again replaces the earlier one.
    if (auto* layers = std::get_if<std::vector<LayerSettings>*>(&slot.target)) {
      (*layers)->clear();
    } else if (auto* creators = std::get_if<std::optional<std::vector<Creator>>*>(&slot.target)) {
      (*creators)->emplace();
    } else if (auto* rules = std::get_if<std::vector<RuleSettings>*>(&slot.target)) {
      (*rules)->clear();
    } else if (auto* names = std::get_if<std::vector<std::string>*>(&slot.target)) {
      (*names)->clear();
    } else {
      return WrongKind(slot, kAList);
    }
    frames_.push_back({Frame::Type::kList, slot.target, std::move(slot.path)});
    return true;
  }

  bool end_array() override { return EndContainer(); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    fault_ = SyntaxFault(position, error.what());
    return false;
  }

 private:
  struct Slot {
    Target target;
    std::string path;
  };

  struct Frame {
    enum class Type { kRecord, kList, kSkip } type;
    Target target;
    std::string path;
    size_t skip_depth = 0;
    size_t next_index = 0;
  };

  bool Skipping() const { return !frames_.empty() && frames_.back().type == Frame::Type::kSkip; }

  static bool Skipped(const Slot& slot) { return std::holds_alternative<Skip*>(slot.target); }

  // The slot the value that starts now goes to: the top-level record, the field of the
  // last key, or a fresh element at the end of the open list. None, with the fault noted,
  // when the open list already holds as many entries as it takes.
  std::optional<Slot> NextSlot() {
    if (frames_.empty()) {
      if (root_used_) return Slot{};
      root_used_ = true;
      return Slot{root_, {}};
    }
    Frame& frame = frames_.back();
    if (frame.type == Frame::Type::kList) {
      if (const size_t most = MostEntries(frame.target); frame.next_index >= most) {
        TooManyEntries(frame.path, most);
        return std::nullopt;
      }
      std::string path = frame.path + "[" + std::to_string(frame.next_index++) + "]";
      if (auto* layers = std::get_if<std::vector<LayerSettings>*>(&frame.target)) {
        return Slot{&(*layers)->emplace_back(), std::move(path)};
      }
      if (auto* rules = std::get_if<std::vector<RuleSettings>*>(&frame.target)) {
        return Slot{&(*rules)->emplace_back(), std::move(path)};
      }
      if (auto* names = std::get_if<std::vector<std::string>*>(&frame.target)) {
        return Slot{&(*names)->emplace_back(), std::move(path)};
      }
      auto* creators = std::get<std::optional<std::vector<Creator>>*>(frame.target);
      return Slot{&(*creators)->emplace_back(), std::move(path)};
    }
    Slot slot = std::move(pending_);
    pending_ = Slot{};
    return slot;
  }

  bool EndContainer() {
    if (frames_.empty()) return true;
    Frame& frame = frames_.back();
    if (frame.type == Frame::Type::kSkip && --frame.skip_depth > 0) return true;
    frames_.pop_back();
    return true;
  }

  std::string Where(const std::string& path) const {
    return path.empty() ? std::string("top level") : "\"" + path + "\"";
  }

  bool WrongKind(const Slot& slot, std::string_view found) {
    // The top level is the whole document: an object.
    const std::string_view expected = slot.path.empty() ? kAnObject : ExpectedKind(slot.target);
    fault_ = FormatMessage(kExpectedFound, {Where(slot.path), expected, found});
    return false;
  }

  bool TooManyEntries(const std::string& path, size_t most) {
    fault_ = FormatMessage(kTooManyEntries, {Where(path), most});
    return false;
  }

  bool OutOfRange(const Slot& slot, const Number& n, std::string_view range) {
    fault_ = FormatMessage(kOutOfRange, {Where(slot.path), NumberText(n), range});
    return false;
  }

  // Integer fields take integer literals only, within [minimum, maximum].
  template <typename T>
  bool SetInteger(const Slot& slot, T* field, const Number& n) {
    constexpr T kMin = std::numeric_limits<T>::min();
    constexpr T kMax = std::numeric_limits<T>::max();
    const std::string range = std::to_string(kMin) + " to " + std::to_string(kMax);
    switch (n.sign) {
      case Number::Sign::kFloat:
        if (HasFractionOrExponent(n.text)) {
          fault_ = Where(slot.path) + ": expected an integer, found " + n.text;
          return false;
        }
        return OutOfRange(slot, n, range);  // an integer literal beyond 64 bits
      case Number::Sign::kNegative:
        if constexpr (std::is_signed_v<T>) {
          if (n.negative >= static_cast<int64_t>(kMin)) {
            *field = static_cast<T>(n.negative);
            return true;
          }
        }
        return OutOfRange(slot, n, range);
      case Number::Sign::kNonNegative:
        if (n.magnitude <= static_cast<uint64_t>(kMax)) {
          *field = static_cast<T>(n.magnitude);
          return true;
        }
        return OutOfRange(slot, n, range);
    }
    return false;
  }

  template <typename T>
  bool SetReal(const Slot& slot, T* field, const Number& n) {
    constexpr std::string_view kRange = std::is_same_v<T, float>
                                            ? "beyond a 32-bit floating-point number"
                                            : "beyond a 64-bit floating-point number";
    switch (n.sign) {
      case Number::Sign::kNonNegative:
        *field = static_cast<T>(n.magnitude);
        return true;
      case Number::Sign::kNegative:
        *field = static_cast<T>(n.negative);
        return true;
      case Number::Sign::kFloat:
        break;
    }
    if (n.overflow) {
      fault_ = FormatMessage(kOutOfRange, {Where(slot.path), n.text, kRange});
      return false;
    }
    if constexpr (std::is_same_v<T, float>) {
      // Rounded once, from the text, straight to 32 bits: going through the parser's
      // double would round twice, and a number just above a halfway point between two
      // floats could land on the lower one (1 instead of the float above it).
      float value = 0;
      const char* end = n.text.data() + n.text.size();
      const auto [stop, error] = std::from_chars(n.text.data(), end, value);
      if (error == std::errc::result_out_of_range && std::fabs(n.real) < 1) {
        // Too small for a float: it rounds to zero, keeping its sign.
        value = n.text.front() == '-' ? -0.0f : 0.0f;
      } else if (error != std::errc() || stop != end || std::isinf(value)) {
        // From halfway between the largest float and 2^128 upwards, numbers round to
        // infinity.
        fault_ = FormatMessage(kOutOfRange, {Where(slot.path), n.text, kRange});
        return false;
      }
      *field = value;
      return true;
    }
    *field = static_cast<T>(n.real);
    return true;
  }

  bool OnNumber(Number n) {
    // Tokens the preparation replaced stand for numbers beyond a double.
    const size_t index = number_index_++;
    while (next_overflow_ < prepared_.overflows.size() &&
           prepared_.overflows[next_overflow_].first < index) {
      ++next_overflow_;
    }
    if (next_overflow_ < prepared_.overflows.size() &&
        prepared_.overflows[next_overflow_].first == index) {
      n.sign = Number::Sign::kFloat;
      n.text = prepared_.overflows[next_overflow_].second;
      n.overflow = true;
    }
    if (Skipping()) return true;
    std::optional<Slot> next = NextSlot();
    if (!next) return false;
    Slot slot = std::move(*next);
    return std::visit(
        [&](auto* field) -> bool {
          using T = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<T, Skip>) {
            return true;
          } else if constexpr (std::is_same_v<T, bool>) {
            return WrongKind(slot, kANumber);
          } else if constexpr (std::is_integral_v<T>) {
            return SetInteger(slot, field, n);
          } else if constexpr (std::is_floating_point_v<T>) {
            return SetReal(slot, field, n);
          } else {
            return WrongKind(slot, kANumber);
          }
        },
        slot.target);
  }

  // The parser's position is counted in the prepared text; moved back to the file's own
  // bytes, it gives the line and the column the user sees in an editor.
  std::string SyntaxFault(size_t position, std::string_view what) const {
    size_t shift = 0;
    for (size_t at : prepared_.replaced_at) {
      if (at >= position) break;
      shift += std::min<size_t>(2, position - at - 1);
    }
    size_t offset = std::min(position - std::min(shift, position), original_.size());
    size_t line = 1, line_start = 0;
    for (size_t k = 0; k < offset; ++k) {
      if (original_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    // The library's text reads "[json.exception...] parse error at line L, column C: ...";
    // keep what follows the position.
    std::string_view detail = what;
    size_t column_at = detail.find("column ");
    if (column_at != std::string_view::npos) {
      size_t colon = detail.find(": ", column_at);
      if (colon != std::string_view::npos) detail.remove_prefix(colon + 2);
    } else if (size_t bracket = detail.find("] "); bracket != std::string_view::npos) {
      detail.remove_prefix(bracket + 2);
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start) +
           ": " + std::string(detail);
  }

  Config* root_;
  const PreparedText& prepared_;
  std::string_view original_;
  std::vector<Frame> frames_;
  Slot pending_;
  bool root_used_ = false;
  size_t number_index_ = 0;
  size_t next_overflow_ = 0;
  ConfigKeys* keys_;
  std::string fault_;
  bool one_of_ones_met_ = false;
  bool attributes_met_ = false;
  bool animation_met_ = false;
  bool groups_met_ = false;
};

// ---------------------------------------------------------------------------------------
// "one_of_ones": { "directory": <text>, "editions": "random" | [<edition>, ...] }, or null
// for none. Its value takes two kinds, so it is read from the parsed document rather than
// by the handler above, with the same key matching (exact, then without regard to case;
// a key named again takes the later value) and the same kinds of fault texts.

std::string KindOf(const Json& value) {
  if (value.is_string()) return std::string(kAText);
  if (value.is_boolean()) return std::string(kABoolean);
  if (value.is_number()) return std::string(kANumber);
  if (value.is_object()) return std::string(kAnObject);
  if (value.is_array()) return std::string(kAList);
  return "null";
}

Status DecodeOneOfOnes(const std::string& text, Config& config, ConfigKeys* keys) {
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!document.is_object()) return Status::Ok();  // the handler accepted it already
  const nlohmann::ordered_json* value = nullptr;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (EqualFold(it.key(), kOneOfOnesKey)) value = &it.value();
  }
  if (value == nullptr || value->is_null()) {
    config.OneOfOnes.reset();
    return Status::Ok();
  }
  const std::string path(kOneOfOnesKey);
  auto fault = [](const std::string& where, std::string_view expected, const auto& found) {
    return Status::Error(
        FormatMessage(kExpectedFound, {"\"" + where + "\"", expected, KindOf(found)}));
  };
  if (!value->is_object()) return fault(path, kAnObject, *value);
  OneOfOnesSettings settings;
  const nlohmann::ordered_json* directory = nullptr;
  const nlohmann::ordered_json* editions = nullptr;
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (EqualFold(it.key(), "directory")) {
      directory = &it.value();
      if (keys != nullptr) keys->filled.push_back(path + ".directory");
    } else if (EqualFold(it.key(), "editions")) {
      editions = &it.value();
      if (keys != nullptr) keys->filled.push_back(path + ".editions");
    } else if (keys != nullptr) {
      keys->unknown.push_back({path, it.key(), {"directory", "editions"}});
    }
  }
  if (directory == nullptr || !directory->is_string() || directory->get<std::string>().empty()) {
    if (directory != nullptr && directory->is_string()) {
      return Status::Error("\"" + path + ".directory\": the folder of the one-of-ones is empty");
    }
    if (directory == nullptr) {
      return Status::Error("\"" + path +
                           "\": no \"directory\" naming the folder of the one-of-ones");
    }
    return fault(path + ".directory", kAText, *directory);
  }
  settings.Directory = directory->get<std::string>();
  if (editions != nullptr && !(editions->is_string() && editions->get<std::string>() == "random")) {
    const std::string where = path + ".editions";
    if (!editions->is_array()) return fault(where, "\"random\" or a list of editions", *editions);
    for (size_t i = 0; i < editions->size(); ++i) {
      const auto& edition = (*editions)[i];
      const std::string at = where + "[" + std::to_string(i) + "]";
      if (i >= kMaxOneOfOnes) {
        return Status::Error(FormatMessage(kTooManyEntries, {"\"" + where + "\"", kMaxOneOfOnes}));
      }
      if (!edition.is_number_unsigned() || edition.get<uint64_t>() == 0 ||
          edition.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Status::Error("\"" + at + "\": expected an edition (a whole number from 1 to " +
                             std::to_string(std::numeric_limits<int64_t>::max()) + "), found " +
                             (edition.is_number() ? edition.dump() : KindOf(edition)));
      }
      settings.Editions.push_back(edition.get<uint64_t>());
    }
    if (settings.Editions.empty()) {
      return Status::Error("\"" + where + "\": the list is empty (write \"random\" to draw them)");
    }
  }
  config.OneOfOnes = std::move(settings);
  return Status::Ok();
}

// Metadata.attributes: a list of objects, each with a "trait_type" text and a "value" text
// or number, optionally a "display_type" (OpenSea's four, which take numbers only) and a
// "max_value" number. Keys match as the handler's do; the last one named counts.
Status DecodeAttributes(const std::string& text, Config& config) {
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
  const nlohmann::ordered_json* value = nullptr;
  const nlohmann::ordered_json* metadata = nullptr;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (EqualFold(it.key(), kMetadataKey)) metadata = &it.value();
  }
  if (metadata == nullptr || !metadata->is_object()) return Status::Ok();
  for (auto it = metadata->begin(); it != metadata->end(); ++it) {
    if (EqualFold(it.key(), kAttributesKey)) value = &it.value();
  }
  config.Metadata.Attributes.clear();
  if (value == nullptr || value->is_null()) return Status::Ok();
  const std::string path = "Metadata.attributes";
  auto fault = [](const std::string& where, std::string_view expected, const auto& found) {
    return Status::Error(
        FormatMessage(kExpectedFound, {"\"" + where + "\"", expected, KindOf(found)}));
  };
  if (!value->is_array()) return fault(path, kAList, *value);
  if (value->size() > kMaxFixedAttributes) {
    return Status::Error(FormatMessage(kTooManyEntries, {"\"" + path + "\"", kMaxFixedAttributes}));
  }
  for (size_t i = 0; i < value->size(); ++i) {
    const nlohmann::ordered_json& entry = (*value)[i];
    const std::string at = path + "[" + std::to_string(i) + "]";
    if (!entry.is_object()) return fault(at, kAnObject, entry);
    const nlohmann::ordered_json* trait_type = nullptr;
    const nlohmann::ordered_json* trait_value = nullptr;
    const nlohmann::ordered_json* display_type = nullptr;
    const nlohmann::ordered_json* max_value = nullptr;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      if (EqualFold(it.key(), "trait_type")) trait_type = &it.value();
      if (EqualFold(it.key(), "value")) trait_value = &it.value();
      if (EqualFold(it.key(), "display_type")) display_type = &it.value();
      if (EqualFold(it.key(), "max_value")) max_value = &it.value();
    }
    FixedAttribute attribute;
    if (trait_type == nullptr || !trait_type->is_string() ||
        trait_type->get<std::string>().empty()) {
      if (trait_type == nullptr || trait_type->is_string()) {
        return Status::Error("\"" + at + "\": no \"trait_type\" naming the attribute");
      }
      return fault(at + ".trait_type", kAText, *trait_type);
    }
    attribute.TraitType = trait_type->get<std::string>();
    if (display_type != nullptr && !display_type->is_null()) {
      if (!display_type->is_string()) return fault(at + ".display_type", kAText, *display_type);
      attribute.DisplayType = display_type->get<std::string>();
      if (attribute.DisplayType != "number" && attribute.DisplayType != "boost_number" &&
          attribute.DisplayType != "boost_percentage" && attribute.DisplayType != "date") {
        return Status::Error("\"" + at + ".display_type\": \"" + attribute.DisplayType +
                             "\" is none of \"number\", \"boost_number\", "
                             "\"boost_percentage\", \"date\"");
      }
    }
    const std::string_view value_kind =
        attribute.DisplayType.empty() ? "a text or a number" : kANumber;
    if (trait_value == nullptr) {
      return Status::Error("\"" + at + "\": no \"value\" (" + std::string(value_kind) + ")");
    }
    if (!trait_value->is_number() &&
        (!attribute.DisplayType.empty() || !trait_value->is_string())) {
      return fault(at + ".value", value_kind, *trait_value);
    }
    attribute.Value = trait_value->dump();
    if (max_value != nullptr && !max_value->is_null()) {
      if (!max_value->is_number()) return fault(at + ".max_value", kANumber, *max_value);
      attribute.MaxValue = max_value->dump();
    }
    config.Metadata.Attributes.push_back(std::move(attribute));
  }
  return Status::Ok();
}

// "animation": {"fps": 1-50, "frames": 1-3000, "formats": [<format>, ...], "still_frame":
// below frames, "quality": 0-100, "repeat": 0-65535}, every key optional, or null for no
// animation. Read from the parsed document like "one_of_ones", with the same key matching.
Status DecodeAnimation(const std::string& text, Config& config, ConfigKeys* keys) {
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!document.is_object()) return Status::Ok();
  const nlohmann::ordered_json* value = nullptr;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (EqualFold(it.key(), kAnimationKey)) value = &it.value();
  }
  if (value == nullptr || value->is_null()) {
    config.Animation.reset();
    return Status::Ok();
  }
  const std::string path(kAnimationKey);
  auto fault = [](const std::string& where, std::string_view expected, const auto& found) {
    return Status::Error(
        FormatMessage(kExpectedFound, {"\"" + where + "\"", expected, KindOf(found)}));
  };
  if (!value->is_object()) return fault(path, kAnObject, *value);
  AnimationSettings settings;
  bool frames_given = false;
  // A whole number within [least, most] into `out`.
  auto whole = [&](const std::string& where, const nlohmann::ordered_json& number, uint64_t least,
                   uint64_t most, auto& out) -> Status {
    if (!number.is_number()) return fault(where, "an integer", number);
    const std::string range = std::to_string(least) + " to " + std::to_string(most);
    if (!number.is_number_integer()) {
      return Status::Error(
          FormatMessage(kExpectedFound, {"\"" + where + "\"", "an integer", number.dump()}));
    }
    if (number.is_number_unsigned() && number.get<uint64_t>() >= least &&
        number.get<uint64_t>() <= most) {
      out = static_cast<std::remove_reference_t<decltype(out)>>(number.get<uint64_t>());
      return Status::Ok();
    }
    return Status::Error(FormatMessage(kOutOfRange, {"\"" + where + "\"", number.dump(), range}));
  };
  static constexpr std::string_view kKnown[] = {"fps",         "frames",  "formats",
                                                "still_frame", "quality", "repeat"};
  for (auto it = value->begin(); it != value->end(); ++it) {
    const auto known = std::find_if(std::begin(kKnown), std::end(kKnown),
                                    [&](std::string_view k) { return EqualFold(k, it.key()); });
    if (known == std::end(kKnown)) {
      if (keys != nullptr) {
        keys->unknown.push_back({path, it.key(), {std::begin(kKnown), std::end(kKnown)}});
      }
      continue;
    }
    const std::string where = path + "." + std::string(*known);
    if (keys != nullptr) keys->filled.push_back(where);
    const nlohmann::ordered_json& field = it.value();
    Status read = Status::Ok();
    if (*known == "fps") {
      read = whole(where, field, 1, kMaxAnimationFps, settings.Fps);
    } else if (*known == "frames") {
      read = whole(where, field, 1, kMaxAnimationFrames, settings.Frames);
      frames_given = true;
    } else if (*known == "still_frame") {
      read = whole(where, field, 0, kMaxAnimationFrames - 1, settings.StillFrame);
    } else if (*known == "quality") {
      read = whole(where, field, 0, 100, settings.Quality);
    } else if (*known == "repeat") {
      read = whole(where, field, 0, kMaxAnimationRepeat, settings.Repeat);
    } else {
      std::vector<std::string> names;
      if (field.is_string()) {
        names.push_back(field.get<std::string>());
      } else if (field.is_array()) {
        for (const auto& name : field) {
          if (!name.is_string()) return fault(where, "a list of formats", name);
          names.push_back(name.get<std::string>());
        }
      } else {
        return fault(where, "a format or a list of formats", field);
      }
      std::string offered;
      for (const AnimationFormat& format : kAnimationFormats) {
        offered += (offered.empty() ? "\"" : ", \"") + std::string(format.name) + "\"";
      }
      if (names.empty()) {
        return Status::Error("\"" + where + "\": the list is empty (formats: " + offered + ")");
      }
      for (size_t i = 0; i < names.size(); ++i) {
        if (FindAnimationFormat(names[i]) == nullptr) {
          return Status::Error("\"" + where + "\": \"" + names[i] +
                               "\" is not an animation format (formats: " + offered + ")");
        }
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<std::ptrdiff_t>(i)) {
          return Status::Error("\"" + where + "\": \"" + names[i] + "\" is named twice");
        }
      }
      settings.Formats = std::move(names);
    }
    if (!read.ok()) return read;
  }
  if (frames_given && settings.StillFrame >= settings.Frames) {
    return Status::Error("\"" + path + ".still_frame\": " + std::to_string(settings.StillFrame) +
                         " is not a frame of the " + std::to_string(settings.Frames) +
                         " configured (they count from 0)");
  }
  config.Animation = std::move(settings);
  return Status::Ok();
}

// "groups": [{"name": <text>, "count": <n> | "weight": <n>, "hidden": <bool>,
// "layers": [{"name", "folder", "part_of", "opacity", "by_pass_dna"}, ...]}, ...], or null
// for none. Read from the parsed document like "animation", with the same key matching; a
// grouped configuration is checked whole here, so every command refuses it alike.
Status DecodeGroups(const std::string& text, Config& config, ConfigKeys* keys) {
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!document.is_object()) return Status::Ok();
  const nlohmann::ordered_json* value = nullptr;
  bool layers_named = false;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (EqualFold(it.key(), kGroupsKey)) value = &it.value();
    if (EqualFold(it.key(), "layers") && !it.value().is_null()) layers_named = true;
  }
  config.Groups.clear();
  if (value == nullptr || value->is_null()) return Status::Ok();
  const std::string path(kGroupsKey);
  auto fault = [](const std::string& where, std::string_view expected, const auto& found) {
    return Status::Error(
        FormatMessage(kExpectedFound, {"\"" + where + "\"", expected, KindOf(found)}));
  };
  auto refuse = [](const std::string& where, const std::string& why) {
    return Status::Error("\"" + where + "\": " + why);
  };
  if (!value->is_array()) return fault(path, kAList, *value);
  if (layers_named) {
    return refuse(path, "a configuration has either \"layers\" or \"groups\", not both");
  }
  if (value->empty()) return refuse(path, "the list is empty");
  if (value->size() > kMaxConfigGroups) {
    return Status::Error(FormatMessage(kTooManyEntries, {"\"" + path + "\"", kMaxConfigGroups}));
  }
  // The members of one object, matched by key as the handler matches them: the last one
  // named counts; unknown keys are noted and skipped.
  using Members = std::vector<std::pair<std::string_view, const nlohmann::ordered_json*>>;
  auto members = [&](const nlohmann::ordered_json& object, const std::string& at,
                     std::initializer_list<std::string_view> known) {
    Members found;
    for (auto it = object.begin(); it != object.end(); ++it) {
      const auto key = std::find_if(known.begin(), known.end(),
                                    [&](std::string_view k) { return EqualFold(k, it.key()); });
      if (key == known.end()) {
        if (keys != nullptr) keys->unknown.push_back({at, it.key(), {known.begin(), known.end()}});
        continue;
      }
      if (keys != nullptr) keys->filled.push_back(at + "." + std::string(*key));
      const auto same = std::find_if(found.begin(), found.end(),
                                     [&](const auto& member) { return member.first == *key; });
      if (same != found.end()) {
        same->second = &it.value();
      } else {
        found.emplace_back(*key, &it.value());
      }
    }
    return found;
  };
  auto text_of = [&](const nlohmann::ordered_json& field, const std::string& where,
                     std::string& out) -> Status {
    if (field.is_null()) return Status::Ok();
    if (!field.is_string()) return fault(where, kAText, field);
    out = field.get<std::string>();
    return Status::Ok();
  };
  auto whole_of = [&](const nlohmann::ordered_json& field, const std::string& where, uint64_t least,
                      uint64_t& out) -> Status {
    if (!field.is_number_unsigned() || field.get<uint64_t>() < least ||
        field.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return Status::Error("\"" + where + "\": expected a whole number from " +
                           std::to_string(least) + " to " + std::to_string(INT64_MAX) + ", found " +
                           (field.is_number() ? field.dump() : KindOf(field)));
    }
    out = field.get<uint64_t>();
    return Status::Ok();
  };
  std::vector<GroupSettings> groups;
  for (size_t g = 0; g < value->size(); ++g) {
    const nlohmann::ordered_json& entry = (*value)[g];
    const std::string at = path + "[" + std::to_string(g) + "]";
    if (!entry.is_object()) return fault(at, kAnObject, entry);
    GroupSettings group;
    bool weighted = false;
    const nlohmann::ordered_json* layers = nullptr;
    for (const auto& [key, field] :
         members(entry, at, {"name", "count", "weight", "hidden", "layers"})) {
      const std::string where = at + "." + std::string(key);
      Status read = Status::Ok();
      if (key == "name") {
        read = text_of(*field, where, group.Name);
      } else if (key == "count") {
        if (!field->is_null()) read = whole_of(*field, where, 0, group.Count.emplace());
      } else if (key == "weight") {
        if (!field->is_null()) {
          weighted = true;
          read = whole_of(*field, where, 1, group.Weight);
        }
      } else if (key == "hidden") {
        if (!field->is_null() && !field->is_boolean()) return fault(where, kABoolean, *field);
        group.Hidden = field->is_boolean() && field->get<bool>();
      } else {
        layers = field;
      }
      if (!read.ok()) return read;
    }
    if (group.Name.empty()) return refuse(at, "no \"name\" naming the group");
    // The name starts every identity of the group: like element names, it holds no dot, so
    // no two groups' identities can read alike.
    if (group.Name.find('.') != std::string::npos) {
      return refuse(at + ".name", "a group's name holds no \".\"");
    }
    for (const GroupSettings& earlier : groups) {
      if (EqualFold(earlier.Name, group.Name)) {
        return refuse(at + ".name", "the group \"" + group.Name + "\" is named twice");
      }
    }
    if (group.Count && weighted) {
      return refuse(at, "a group takes a \"count\" or a \"weight\", not both");
    }
    const std::string layers_at = at + ".layers";
    if (layers == nullptr || layers->is_null())
      return refuse(at, "no \"layers\" listing its layers");
    if (!layers->is_array()) return fault(layers_at, kAList, *layers);
    if (layers->size() > kMaxConfigLayers) {
      return Status::Error(
          FormatMessage(kTooManyEntries, {"\"" + layers_at + "\"", kMaxConfigLayers}));
    }
    for (size_t l = 0; l < layers->size(); ++l) {
      const nlohmann::ordered_json& layer_entry = (*layers)[l];
      const std::string layer_at = layers_at + "[" + std::to_string(l) + "]";
      if (!layer_entry.is_object()) return fault(layer_at, kAnObject, layer_entry);
      LayerSettings layer;
      for (const auto& [key, field] : members(
               layer_entry, layer_at, {"name", "folder", "part_of", "opacity", "by_pass_dna"})) {
        const std::string where = layer_at + "." + std::string(key);
        Status read = Status::Ok();
        if (key == "name") {
          read = text_of(*field, where, layer.Name);
        } else if (key == "folder") {
          read = text_of(*field, where, layer.Folder);
        } else if (key == "part_of") {
          read = text_of(*field, where, layer.PartOf);
        } else if (key == "opacity") {
          if (field->is_null()) {
            layer.OpacityGiven = false;
            layer.Opacity = 0;
          } else if (!field->is_number()) {
            return fault(where, kANumber, *field);
          } else {
            const double opacity = field->get<double>();
            if (!(std::fabs(opacity) <= std::numeric_limits<float>::max())) {
              return Status::Error(
                  FormatMessage(kOutOfRange, {"\"" + where + "\"", field->dump(), "32-bit"}));
            }
            layer.Opacity = static_cast<float>(opacity);
            layer.OpacityGiven = true;
          }
        } else {
          if (!field->is_null() && !field->is_boolean()) return fault(where, kABoolean, *field);
          layer.ByPassDNA = field->is_boolean() && field->get<bool>();
        }
        if (!read.ok()) return read;
      }
      if (EqualFold(layer.Name, kGroupTrait)) {
        return refuse(layer_at + ".name",
                      "\"" + layer.Name + "\" is the trait naming the group (\"" +
                          std::string(kGroupTrait) + "\"); give the layer another name");
      }
      if (!layer.PartOf.empty() && layer.ByPassDNA) {
        return refuse(layer_at,
                      "a part takes its parent's place in the DNA and no \"by_pass_dna\"");
      }
      group.Layers.push_back(std::move(layer));
    }
    if (group.Layers.empty()) return refuse(layers_at, "the list is empty");
    // Every part names a layer of its own group that is no part itself.
    for (size_t l = 0; l < group.Layers.size(); ++l) {
      LayerSettings& layer = group.Layers[l];
      if (layer.PartOf.empty()) continue;
      const std::string where = layers_at + "[" + std::to_string(l) + "].part_of";
      const auto parent =
          std::find_if(group.Layers.begin(), group.Layers.end(), [&](const LayerSettings& other) {
            return &other != &layer && EqualFold(other.Name, layer.PartOf);
          });
      if (parent == group.Layers.end()) {
        for (const GroupSettings& other : groups) {
          for (const LayerSettings& other_layer : other.Layers) {
            if (EqualFold(other_layer.Name, layer.PartOf)) {
              return refuse(where, "\"" + layer.PartOf + "\" is a layer of the group \"" +
                                       other.Name +
                                       "\"; a part belongs to a layer of its own group");
            }
          }
        }
        return refuse(
            where, "\"" + layer.PartOf + "\" names no layer of the group \"" + group.Name + "\"");
      }
      if (!parent->PartOf.empty()) {
        return refuse(where,
                      "\"" + parent->Name + "\" is a part itself; a part belongs to a trait");
      }
      layer.PartOfIndex = static_cast<size_t>(parent - group.Layers.begin());
    }
    groups.push_back(std::move(group));
  }
  // A part has no element of its own to draw: rules and quotas name traits only.
  auto part_named = [&](std::string_view name) -> const LayerSettings* {
    for (const GroupSettings& group : groups) {
      for (const LayerSettings& layer : group.Layers) {
        if (!layer.PartOf.empty() && EqualFold(layer.Name, name)) return &layer;
      }
    }
    return nullptr;
  };
  for (size_t r = 0; r < config.Rules.size(); ++r) {
    const RuleSettings& rule = config.Rules[r];
    for (const auto* side : {&rule.If, &rule.Never, &rule.Always}) {
      for (const RuleCondition& condition : *side) {
        if (const LayerSettings* part = part_named(condition.Layer)) {
          return refuse("rules[" + std::to_string(r) + "]",
                        "\"" + part->Name + "\" is a part of \"" + part->PartOf +
                            "\"; rules name traits, not parts");
        }
      }
    }
  }
  for (const LayerQuotas& quota : config.Quotas) {
    if (const LayerSettings* part = part_named(quota.Layer)) {
      return refuse("quotas." + quota.Layer, "\"" + part->Name + "\" is a part of \"" +
                                                 part->PartOf +
                                                 "\"; quotas count traits, not parts");
    }
  }
  config.Groups = std::move(groups);
  return Status::Ok();
}

}  // namespace

Status DecodeConfig(std::string_view bytes, Config& config, ConfigKeys* keys) {
  if (bytes.empty()) return Status::Error("the file is empty");
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return Status::Error("line 1, column 1: a byte-order mark is not allowed before the JSON text");
  }
  const PreparedText prepared = Prepare(bytes);
  // Filled on the side, so a fault never leaves a half-filled record behind.
  Config filled = config;
  ConfigReader reader(filled, prepared, bytes, keys);
  bool ok = false;
  try {
    ok = Json::sax_parse(prepared.text, &reader, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& error) {
    return Status::Error(error.what());
  }
  if (!ok)
    return Status::Error(reader.fault().empty() ? std::string("unreadable JSON") : reader.fault());
  if (reader.one_of_ones_met()) {
    if (Status read = DecodeOneOfOnes(prepared.text, filled, keys); !read.ok()) return read;
  }
  if (reader.attributes_met()) {
    if (Status read = DecodeAttributes(prepared.text, filled); !read.ok()) return read;
  }
  if (reader.animation_met()) {
    if (Status read = DecodeAnimation(prepared.text, filled, keys); !read.ok()) return read;
  }
  if (reader.groups_met()) {
    if (Status read = DecodeGroups(prepared.text, filled, keys); !read.ok()) return read;
  }
  config = std::move(filled);
  return Status::Ok();
}

}  // namespace tessellor
