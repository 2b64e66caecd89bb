// What every fuzz target does with one input, shared with the regression test that replays
// the kept inputs: each check returns an empty text when the code under test behaved, or
// what went wrong. Crashes and sanitizer reports need no text: they stop the process.
#pragma once

#include <utf8proc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/gif_writer.hpp"
#include "imaging/png_writer.hpp"
#include "run/metadata.hpp"
#include "support/gif.hpp"
#include "support/png.hpp"
#include "workspace/count_reader.hpp"
#include "workspace/startup.hpp"

namespace tessellor::fuzz {

// The configuration reader on arbitrary bytes: a text or success, nothing else.
inline std::string CheckConfig(std::span<const uint8_t> data) {
  Config config;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const Status error = DecodeConfig(text, config);
  // Reading is a function of the bytes alone.
  Config again;
  if (DecodeConfig(text, again) != error) return "config: two readings of one input differ";
  return {};
}

// The count reader on arbitrary text: a value or an error, never both.
inline std::string CheckCount(std::span<const uint8_t> data) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  const CountReading reading = ReadCount(in);
  if (!reading.status.ok() && reading.value != 0) return "count: an error with a value";
  return {};
}

inline bool SamePixels(const imaging::Picture& a, const imaging::Picture& b) {
  return a.width == b.width && a.height == b.height && a.wide == b.wide && a.opaque == b.opaque &&
         a.rgba8 == b.rgba8 && a.rgba16 == b.rgba16;
}

// A copy of a PNG with the CRC of every whole chunk made right, so that mutations inside
// chunks reach the code behind the CRC checks instead of stopping there.
inline std::vector<uint8_t> WithChunkCrcsRepaired(std::span<const uint8_t> data) {
  return test_support::WithPngChunkCrcsRepaired(data);
}

// The layer decoders on the bytes as given. A decoded picture holds exactly its pixels,
// and the fast PNG path agrees with libspng alone: the same answer and the same pixels.
inline std::string CheckDecodeOnce(std::span<const uint8_t> data) {
  imaging::Picture picture;
  if (imaging::DecodeImage(data, picture).ok()) {
    const size_t samples = size_t{picture.width} * picture.height * 4;
    if ((picture.wide ? picture.rgba16.size() : picture.rgba8.size()) != samples) {
      return "decode: pixel buffer does not match the picture size";
    }
  }
  imaging::Picture fast;
  imaging::Picture reference;
  const Status fast_status = imaging::DecodePng(data, fast);
  const Status reference_status = imaging::DecodePngWithLibspng(data, reference);
  if (fast_status.ok() != reference_status.ok() ||
      fast_status.message() != reference_status.message()) {
    return "decode: fast PNG path says \"" + fast_status.message() + "\", libspng says \"" +
           reference_status.message() + "\"";
  }
  if (fast_status.ok() && !SamePixels(fast, reference)) {
    return "decode: fast PNG path and libspng decode different pixels";
  }
  return {};
}

inline std::string CheckDecode(std::span<const uint8_t> data) {
  std::string failure = CheckDecodeOnce(data);
  if (failure.empty() && imaging::DetectFormat(data) == imaging::ImageFormat::kPng) {
    const std::vector<uint8_t> repaired = WithChunkCrcsRepaired(data);
    failure = CheckDecodeOnce(repaired);
  }
  return failure;
}

// --------------------------------------------------------------------------------------
// The writers on canvases made from the input, read back by libspng and giflib.

inline std::string CheckPngRoundTrip(const imaging::Canvas& canvas,
                                     imaging::PngCompression compression) {
  std::vector<uint8_t> png;
  if (Status status = imaging::EncodePng(canvas, compression, png); !status.ok()) {
    return "png writer: " + status.message();
  }
  const test_support::PngImage image = test_support::ReadPngBytes(png);
  if (!image.error.empty()) return "png writer: libspng cannot decode the file: " + image.error;
  if (image.rgba.size() != canvas.rgba.size()) return "png writer: libspng reads a different size";
  const std::vector<uint8_t>& out = image.rgba;
  for (size_t i = 0; i < out.size(); i += 4) {
    const int a = canvas.rgba[i + 3];
    if (out[i + 3] != a) return "png writer: alpha differs at byte " + std::to_string(i);
    for (size_t c = 0; c < 3; ++c) {
      const int written = out[i + c];
      const int premultiplied = canvas.rgba[i + c];
      // Straight colour written, premultiplied held: multiplied back by the alpha the two
      // agree within one step; opaque pixels exactly, clear pixels are black.
      const bool ok = a == 255 ? written == premultiplied
                      : a == 0 ? written == 0
                               : std::abs(written * a - premultiplied * 255) <= 255;
      if (!ok) return "png writer: colour differs at byte " + std::to_string(i + c);
    }
  }
  return {};
}

inline std::string CheckGifRoundTrip(const imaging::Animation& animation) {
  std::vector<uint8_t> gif;
  if (Status status = imaging::EncodeGif(animation, gif); !status.ok()) {
    return "gif writer: " + status.message();
  }
  const test_support::GifImage file = test_support::ReadGifBytes(gif);
  if (!file.error.empty()) return "gif writer: giflib cannot read the file";
  if (file.frames.size() != animation.frames.size()) {
    return "gif writer: giflib reads a different frame count";
  }
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    const imaging::Frame& frame = animation.frames[i];
    const test_support::GifFrame& image = file.frames[i];
    if (static_cast<uint32_t>(image.width) != frame.width ||
        static_cast<uint32_t>(image.height) != frame.height || image.indices != frame.indices) {
      return "gif writer: frame " + std::to_string(i) + " reads back differently";
    }
  }
  return {};
}

// Input layout: width - 1 and height - 1 (mod 64), a mode byte, then sample bytes used
// cyclically. Mode bit 0: every pixel opaque; bits 1-2: PNG compression; bit 3: no
// looping extension; bits 4-5: one to three frames; bits 0-2 also shift the indices down
// so that small palettes and long runs occur.
inline std::string CheckWriters(std::span<const uint8_t> input) {
  if (input.size() < 3) return {};
  const uint32_t width = 1 + input[0] % 64, height = 1 + input[1] % 64;
  const uint8_t mode = input[2];
  const std::span<const uint8_t> data = input.subspan(3);
  const size_t size = data.size();

  imaging::Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.rgba.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < canvas.rgba.size(); i += 4) {
    // Premultiplied pixels: no colour byte above the alpha.
    const uint8_t a = (mode & 1) ? 255 : (size ? data[(i + 3) % size] : 255);
    for (size_t c = 0; c < 3; ++c) {
      const uint8_t v = size ? data[(i + c) % size] : 0;
      canvas.rgba[i + c] = static_cast<uint8_t>(v % (a + 1));
    }
    canvas.rgba[i + 3] = a;
  }
  std::string error =
      CheckPngRoundTrip(canvas, static_cast<imaging::PngCompression>((mode >> 1) % 4));
  if (!error.empty()) return error;

  imaging::Animation animation;
  animation.x1 = width;
  animation.y1 = height;
  animation.loop_count = (mode & 8) ? -1 : 0;
  const size_t frames = 1 + (mode >> 4) % 3;
  for (size_t f = 0; f < frames; ++f) {
    imaging::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.indices.resize(size_t{width} * height);
    for (size_t i = 0; i < frame.indices.size(); ++i) {
      frame.indices[i] = size ? static_cast<uint8_t>(data[(i * (f + 1)) % size] >> (mode % 8)) : 0;
    }
    animation.frames.push_back(std::move(frame));
    animation.delays.push_back(5);
    animation.disposals.push_back(3);
  }
  return CheckGifRoundTrip(animation);
}

// --------------------------------------------------------------------------------------
// Texts: the reference readings below walk code points with utf8proc, apart from the code
// under test.

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, and
// with each code point through `map` (the identity by default).
inline std::string ReplaceBadBytes(std::string_view text,
                                   utf8proc_int32_t (*map)(utf8proc_int32_t) = nullptr) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
    if (length <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t written =
        utf8proc_encode_char(map ? map(code_point) : code_point, encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
    i += static_cast<size_t>(length);
  }
  return out;
}

// Reads an input as a run of texts, each led by its length byte (cut short at the end),
// and of little-endian numbers; past the end everything is empty or zero.
struct InputReader {
  std::span<const uint8_t> data;
  size_t at = 0;

  uint8_t Byte() { return at < data.size() ? data[at++] : 0; }
  std::string Text() {
    const size_t length = std::min<size_t>(Byte(), data.size() - at);
    std::string text(reinterpret_cast<const char*>(data.data() + at), length);
    at += length;
    return text;
  }
  uint64_t Number(int bytes) {
    uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= uint64_t{Byte()} << (8 * k);
    return value;
  }
};

// --------------------------------------------------------------------------------------
// The layer file-name rule against a reading of its own.

// The fault of a weight text, as a signed decimal within 64 bits; `weight` on success.
inline std::string ReferenceWeight(std::string_view text, int64_t& weight) {
  const bool negative = !text.empty() && text[0] == '-';
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return "not a number";
  for (char c : digits) {
    if (c < '0' || c > '9') return "not a number";
  }
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 19) return "out of range";
  uint64_t magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return "out of range";
  weight = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return {};
}

// Input: the delimiter's length (1 to 3) in the first byte, the delimiter, then the file
// name. A delimiter the configuration refuses (".", ",", empty) becomes "^" as it would there.
inline std::string CheckElementFileName(std::span<const uint8_t> input) {
  if (input.empty()) return {};
  const size_t delimiter_length = std::min<size_t>(1 + input[0] % 3, input.size() - 1);
  std::string delimiter(reinterpret_cast<const char*>(input.data() + 1), delimiter_length);
  if (delimiter.empty() || delimiter == "." || delimiter == ",") delimiter = "^";
  const std::string_view file_name(
      reinterpret_cast<const char*>(input.data() + 1 + delimiter_length),
      input.size() - 1 - delimiter_length);

  const std::string_view stem = file_name.substr(0, file_name.find('.'));
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t at = stem.find(delimiter, start);
    pieces.push_back(stem.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + delimiter.size();
  }
  std::string_view name = stem, weight_text;
  int64_t weight = 1;
  std::string fault;
  if (pieces.size() == 2 && !pieces[1].empty()) {
    name = pieces[0];
    weight_text = pieces[1];
    fault = ReferenceWeight(weight_text, weight);
    if (!fault.empty()) weight = 1;
  }

  const ElementFileName got = ParseElementFileName(file_name, delimiter);
  if (got.Fault != fault)
    return "file name: fault \"" + got.Fault + "\", expected \"" + fault + "\"";
  if (got.WeightText != weight_text) return "file name: a different weight text";
  if (got.Weight != weight)
    return "file name: weight " + std::to_string(got.Weight) + ", expected " +
           std::to_string(weight);
  if (got.Name != ReplaceBadBytes(name, utf8proc_tolower)) return "file name: a different name";
  return {};
}

// --------------------------------------------------------------------------------------
// The metadata writer: documents of both shapes filled from the input must come out as
// compact, HTML-safe JSON that nlohmann reads back to every text (bad bytes as U+FFFD).

using OrderedJson = nlohmann::ordered_json;

inline OrderedJson ExpectedAttributes(const std::vector<Attribute>& attributes) {
  OrderedJson list = OrderedJson::array();
  for (const Attribute& attribute : attributes) {
    list.push_back({{"trait_type", ReplaceBadBytes(attribute.TraitType)},
                    {"value", ReplaceBadBytes(attribute.Value)}});
  }
  return list;
}

// Nothing but JSON's own structure outside the strings: no white space, and none of the
// characters a page could take for markup anywhere, U+2028 and U+2029 included.
inline std::string CheckCompactAndHtmlSafe(std::string_view out) {
  bool in_string = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == '<' || c == '>' || c == '&' || c < 0x20)
      return "metadata: unescaped character at " + std::to_string(i);
    if (out.substr(i, 3) == "\xE2\x80\xA8" || out.substr(i, 3) == "\xE2\x80\xA9") {
      return "metadata: unescaped line or paragraph separator at " + std::to_string(i);
    }
    if (in_string && c == '\\') {
      ++i;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (!in_string && c == ' ') {
      return "metadata: white space at " + std::to_string(i);
    }
  }
  return {};
}

inline std::string CheckDocument(const std::string& out, const OrderedJson& expected) {
  if (std::string failure = CheckCompactAndHtmlSafe(out); !failure.empty()) return failure;
  const OrderedJson parsed = OrderedJson::parse(out, nullptr, false);
  if (parsed.is_discarded()) return "metadata: nlohmann cannot read the document";
  // Ordered objects compare member by member in order: names, order and values.
  if (parsed != expected)
    return "metadata: reads back as " + parsed.dump() + ", expected " + expected.dump();
  return {};
}

// Input: a mode byte (bit 0: Solana shape; bit 1: creators absent; bits 2-3: attribute
// count; bits 4-5: creator count; bit 6: two files), then texts and numbers as
// InputReader reads them.
inline std::string CheckMetadata(std::span<const uint8_t> data) {
  InputReader in{data};
  const uint8_t mode = in.Byte();
  std::vector<Attribute> attributes((mode >> 2) % 4);
  for (Attribute& attribute : attributes) {
    attribute.TraitType = in.Text();
    attribute.Value = in.Text();
  }
  const auto r = [](const std::string& text) { return ReplaceBadBytes(text); };

  if ((mode & 1) == 0) {
    EthMetaData document;
    document.Name = in.Text();
    document.Description = in.Text();
    document.Image = in.Text();
    document.Dna = in.Text();
    document.Edition = in.Text();
    document.Date = static_cast<int64_t>(in.Number(8));
    document.Compiler = in.Text();
    document.Attributes = attributes;
    const OrderedJson expected = {{"name", r(document.Name)},
                                  {"description", r(document.Description)},
                                  {"image", r(document.Image)},
                                  {"dna", r(document.Dna)},
                                  {"edition", r(document.Edition)},
                                  {"date", document.Date},
                                  {"Attributes", ExpectedAttributes(attributes)},
                                  {"compiler", r(document.Compiler)}};
    return CheckDocument(SerializeMetaData(document), expected);
  }

  SolMetaData document;
  document.Name = in.Text();
  document.Symbol = in.Text();
  document.Description = in.Text();
  document.SellerFeeBasisPoints = static_cast<uint32_t>(in.Number(4));
  document.Image = in.Text();
  document.ExternalUrl = in.Text();
  document.Edition = in.Text();
  document.Attributes = attributes;
  OrderedJson files = OrderedJson::array();
  for (int k = 0; k < ((mode & 64) ? 2 : 1); ++k) {
    File file{in.Text(), in.Text()};
    files.push_back({{"uri", r(file.Uri)}, {"type", r(file.Type)}});
    document.Properties.Files.push_back(std::move(file));
  }
  document.Properties.Category = in.Text();
  OrderedJson creators = nullptr;
  if ((mode & 2) == 0) {
    document.Properties.Creators.emplace();
    creators = OrderedJson::array();
    for (int k = 0; k < (mode >> 4) % 4; ++k) {
      Creator creator{in.Text(), static_cast<uint32_t>(in.Number(4))};
      creators.push_back({{"address", r(creator.Address)}, {"share", creator.Share}});
      document.Properties.Creators->push_back(std::move(creator));
    }
  }
  const OrderedJson expected = {
      {"name", r(document.Name)},
      {"symbol", r(document.Symbol)},
      {"description", r(document.Description)},
      {"seller_fee_basis_points", document.SellerFeeBasisPoints},
      {"image", r(document.Image)},
      {"external_url", r(document.ExternalUrl)},
      {"edition", r(document.Edition)},
      {"Attributes", ExpectedAttributes(attributes)},
      {"properties",
       {{"files", files}, {"category", r(document.Properties.Category)}, {"creators", creators}}}};
  return CheckDocument(SerializeMetaData(document), expected);
}

}  // namespace tessellor::fuzz
