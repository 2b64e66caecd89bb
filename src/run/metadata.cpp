// Metadata documents: the compact HTML-safe JSON writer, the two document shapes and the
// file written beside every image.
#include "run/metadata.hpp"

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <variant>

#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {
namespace {

// The length of the well-formed UTF-8 sequence starting at text[i], or 0 when the byte
// there does not start one (ranges of the Unicode standard's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t WellFormedLength(std::string_view text, std::size_t i) {
  // A position past the end yields 0x100, above every range tested below, so a sequence cut off by
  // the end of the text fails its range check without a separate length test.
  auto byte = [&](std::size_t k) -> unsigned {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100;
  };
  auto in = [](unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high;
  };
  const unsigned lead = byte(0);
  // ASCII passes whole, control characters included; AppendJsonString has escaped those before it
  // asks for a length.
  if (lead < 0x80) return 1;
  // Leads 0x80 to 0xC1 match no branch and end at the final 0: they are continuation bytes, or
  // leads that could only start overlong forms.
  if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    // Only the second byte's range depends on the lead. After E0 it starts at A0, as anything
    // lower would fit two bytes; after ED it stops at 9F, so ED A0 80, the surrogate U+D800, gives
    // 0.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    // The same narrowing for four bytes: F0 needs at least 90, or the character would fit three
    // bytes, and F4 at most 8F, as F4 90 80 80 would be U+110000.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The escapes of single ASCII characters; nullptr for a character without one.
const char* FixedEscape(unsigned char c) {
  // JSON itself demands the escapes of the quote, the backslash and the control characters. Those
  // of <, > and & keep a document placed inside an HTML page from being read as markup. Control
  // characters not listed here get nullptr and are escaped by number in AppendJsonString.
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      return nullptr;
  }
}

void AppendNumber(std::string& out, int64_t value) { out += std::to_string(value); }

// Members are written by small helpers in field order: `Key` opens a member (with the
// comma before every one but the first of its object).
struct ObjectWriter {
  // Held by reference, so the string must outlive the writer. Nested writers append to the same
  // string, which means an inner object has to be ended before the outer one writes its next
  // member.
  std::string& out;
  bool first = true;

  // Constructing a writer already emits the opening brace. No destructor closes it, so each writer
  // needs exactly one call of End.
  explicit ObjectWriter(std::string& target) : out(target) { out += '{'; }
  // Leaves the text just after the colon: the caller must append exactly one value before the next
  // Key or End.
  void Key(std::string_view name) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, name);
    out += ':';
  }
  void Text(std::string_view name, std::string_view value) {
    Key(name);
    AppendJsonString(out, value);
  }
  void Number(std::string_view name, int64_t value) {
    Key(name);
    AppendNumber(out, value);
  }
  void End() { out += '}'; }
};

// `write_item` must append exactly one JSON value and no comma, since the separators are placed
// here. An empty list comes out as [].
template <typename Item, typename WriteItem>
void AppendList(std::string& out, const std::vector<Item>& items, WriteItem write_item) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write_item(out, items[i]);
  }
  out += ']';
}

void AppendAttributes(ObjectWriter& object, const std::vector<Attribute>& attributes) {
  object.Key("Attributes");
  AppendList(object.out, attributes, [](std::string& out, const Attribute& attribute) {
    ObjectWriter item(out);
    item.Text("trait_type", attribute.TraitType);
    item.Text("value", attribute.Value);
    item.End();
  });
}

using Document = std::variant<EthMetaData, SolMetaData>;

// The file of the first configured animation format, or "" without animation.
std::string AnimationFileName(const Config& config, const std::string& edition) {
  // An empty result, which a format unknown to FindAnimationFormat also gives, makes
  // SerializeMetaData leave the animation member out.
  if (!config.Animation || config.Animation->Formats.empty()) return {};
  const AnimationFormat* format = FindAnimationFormat(config.Animation->Formats.front());
  return format == nullptr ? std::string() : format->FileName(config.Artwork.Prefix, edition);
}

// Builds the document of one image from its name, dna id and attributes. The general
// shape takes the dna id first and reads the clock after it.
Document MakeDocument(const Config& config, std::string name,
                      const std::function<std::string()>& dna, std::vector<Attribute> attributes,
                      const std::string& file_name, const std::string& file_type,
                      const std::string& edition, const std::function<int64_t()>& now_seconds) {
  // Only the exact text "sol" selects this shape; any other network gets the general one. Neither
  // `dna` nor `now_seconds` is called in this branch, so no id is worked out and no clock is read
  // for it.
  if (config.Metadata.Network == "sol") {
    SolMetaData document;
    document.Name = std::move(name);
    document.Symbol = config.Metadata.Solana.Symbol;
    document.Description = config.Metadata.Description;
    document.SellerFeeBasisPoints = config.Metadata.Solana.SellerFeeBasisPoints;
    document.Image = file_name;
    document.ExternalUrl = config.Metadata.Solana.ExternalUrl;
    document.Edition = edition;
    document.Attributes = std::move(attributes);
    // The image is the single entry; an animation is named in its own member and not listed here.
    document.Properties.Files = {File{file_name, file_type}};
    document.Properties.Creators = config.Metadata.Solana.Creators;
    document.Animation = AnimationFileName(config, edition);
    return document;
  }
  EthMetaData document;
  document.Dna = dna();
  document.Date = now_seconds();
  document.Name = std::move(name);
  document.Description = config.Metadata.Description;
  document.Image = file_name;
  document.Edition = edition;
  document.Attributes = std::move(attributes);
  document.Animation = AnimationFileName(config, edition);
  return document;
}

// The document of a generated artwork: named "<prefix>-<edition>", its traits from its DNA.
Document MakeDocument(const Config& config, const DNA& dna, const std::string& file_name,
                      const std::string& file_type, const std::string& edition,
                      const std::function<int64_t()>& now_seconds) {
  std::vector<Attribute> attributes;
  // One place more than the bases, for the group. With a visible group and three bases, one of
  // them a part, room is made for four attributes and three are filled.
  attributes.reserve(dna.Bases.size() + 1);
  // A grouped artwork names its group first; its parts are no traits.
  if (!dna.Group.empty() && !dna.GroupHidden) {
    attributes.push_back(Attribute{std::string(kGroupTrait), dna.Group});
  }
  for (const Base& base : dna.Bases) {
    if (!base.Part) attributes.push_back(Attribute{base.Type, base.Name});
  }
  // The id is passed as a function so that only the general shape computes it. Capturing `dna` by
  // reference is sound because the call happens before MakeDocument returns.
  return MakeDocument(
      config, config.Artwork.Prefix + "-" + edition, [&dna] { return dna.GetId(); },
      std::move(attributes), file_name, file_type, edition, now_seconds);
}

// The document of a one-of-one: its own name (the run's when it has none) and attributes,
// the SHA-1 of its PNG as its dna.
Document MakeDocument(const Config& config, const OneOfOne& artwork, const std::string& file_name,
                      const std::string& file_type, const std::string& edition,
                      const std::function<int64_t()>& now_seconds) {
  std::vector<Attribute> attributes;
  for (const auto& [type, value] : artwork.attributes) attributes.push_back(Attribute{type, value});
  // Only an absent name is replaced; one that is set but empty stays empty.
  return MakeDocument(
      config, artwork.name.value_or(config.Artwork.Prefix + "-" + edition),
      [&artwork] { return artwork.sha1; }, std::move(attributes), file_name, file_type, edition,
      now_seconds);
}

std::string Serialize(const Document& document) {
  // The shape held by the variant picks the SerializeMetaData overload, so a new alternative in
  // Document needs an overload of its own before this compiles.
  return std::visit([](const auto& shape) { return SerializeMetaData(shape); }, document);
}

int64_t ClockSeconds() {
  using namespace std::chrono;
  // The cast drops the fraction, giving whole seconds since the clock's epoch.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const char* escape = FixedEscape(c)) {
      out += escape;
      ++i;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    } else if (const std::size_t length = WellFormedLength(text, i); length == 0) {
      // Only one byte is consumed, and the next is judged afresh. E2 82 followed by "A" therefore
      // becomes two replacement characters and then the A, and no valid text after a broken
      // sequence is lost.
      out += "\\ufffd";
      ++i;
    } else if (length == 3 && text.substr(i, 2) == "\xE2\x80" &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are valid in JSON strings, but older JavaScript treats them as line ends
      // inside a literal, so they are written as escapes.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

std::string SerializeMetaData(const EthMetaData& document) {
  std::string out;
  ObjectWriter object(out);
  // The order of these calls is the order of the members in the document; moving one changes the
  // bytes written.
  object.Text("name", document.Name);
  object.Text("description", document.Description);
  object.Text("image", document.Image);
  if (!document.Animation.empty()) object.Text("animation", document.Animation);
  object.Text("dna", document.Dna);
  object.Text("edition", document.Edition);
  object.Number("date", document.Date);
  AppendAttributes(object, document.Attributes);
  object.Text("compiler", document.Compiler);
  object.End();
  return out;
}

std::string SerializeMetaData(const SolMetaData& document) {
  std::string out;
  ObjectWriter object(out);
  object.Text("name", document.Name);
  object.Text("symbol", document.Symbol);
  object.Text("description", document.Description);
  object.Number("seller_fee_basis_points", document.SellerFeeBasisPoints);
  object.Text("image", document.Image);
  if (!document.Animation.empty()) object.Text("animation", document.Animation);
  object.Text("external_url", document.ExternalUrl);
  object.Text("edition", document.Edition);
  AppendAttributes(object, document.Attributes);
  object.Key("properties");
  // Opens the nested object in the same string as the value of the key just written. `object` must
  // not be used again until `properties` has ended.
  ObjectWriter properties(out);
  properties.Key("files");
  AppendList(out, document.Properties.Files, [](std::string& target, const File& file) {
    ObjectWriter item(target);
    item.Text("uri", file.Uri);
    item.Text("type", file.Type);
    item.End();
  });
  properties.Text("category", document.Properties.Category);
  properties.Key("creators");
  // Absent creators are written as null, whereas a list that is present but empty is written as
  // [].
  if (document.Properties.Creators) {
    AppendList(out, *document.Properties.Creators, [](std::string& target, const Creator& creator) {
      ObjectWriter item(target);
      item.Text("address", creator.Address);
      item.Number("share", creator.Share);
      item.End();
    });
  } else {
    out += "null";
  }
  properties.End();
  object.End();
  return out;
}

std::string BuildArtworkMetaData(const Config& config, const DNA& dna, const std::string& file_name,
                                 const std::string& file_type, const std::string& edition,
                                 int64_t now_seconds) {
  // The given time stands in for the clock, so the text depends on the arguments alone. The Solana
  // shape has no date and ignores it.
  return Serialize(MakeDocument(config, dna, file_name, file_type, edition,
                                [now_seconds] { return now_seconds; }));
}

std::string MetaDataPath(const Config& config, const std::string& file_type,
                         const std::string& edition) {
  // Only the exact type "image/gif" leads to the GIF documents folder; every other type shares the
  // general one.
  const OutputFolder& folder = file_type == "image/gif" ? kGifDocumentsFolder : kDocumentsFolder;
  // The folder's name is joined to OutputDirectory with nothing between them, so any separator
  // needed there must come from one of the two.
  return config.OutputDirectory + std::string(folder.name) + "/" +
         folder.FileName(config.Artwork.Prefix, edition);
}

namespace {

// The document written in place, in one write.
Status WriteDocument(const std::string& output_path, const std::string& bytes) {
  // Either failure names the output path along with the reason, so the caller can pass the message
  // on as it is.
  Result<FileDescriptor> file = CreateInPlace(output_path, O_WRONLY);
  if (!file.ok()) {
    return Status::Error(FormatMessage(kUnableToCreate, {output_path, file.message()}));
  }
  if (Status wrote = WriteAll(file->get(), bytes, ShortWrite::kFail); !wrote.ok()) {
    return Status::Error(FormatMessage(kUnableToWrite, {output_path, wrote.message()}));
  }
  return Status::Ok();
}

}  // namespace

Status GenerateArtworkMetaData(const Config& config, const DNA& dna, const std::string& file_name,
                               const std::string& file_type, const std::string& edition) {
  // ClockSeconds is handed over uncalled: the time is taken while the document is built, once, and
  // only for the general shape.
  const Document document = MakeDocument(config, dna, file_name, file_type, edition, ClockSeconds);
  return WriteDocument(MetaDataPath(config, file_type, edition), Serialize(document));
}

Status GenerateOneOfOneMetaData(const Config& config, const OneOfOne& artwork,
                                const std::string& file_name, const std::string& file_type,
                                const std::string& edition) {
  const Document document =
      MakeDocument(config, artwork, file_name, file_type, edition, ClockSeconds);
  // A one-of-one's document goes to the path a generated artwork of the same edition and type
  // would use, so the two kinds must not share an edition number.
  return WriteDocument(MetaDataPath(config, file_type, edition), Serialize(document));
}

}  // namespace tessellor
