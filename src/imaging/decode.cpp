// Layer decoding by content: the file's first bytes choose the PNG or the GIF decoder
// (png_decoder.cpp, gif_decoder.cpp). Every failure comes back as a Status with its text.
#include "imaging/decode.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/gif_decoder.hpp"
#include "imaging/png_decoder.hpp"
#include "imaging/png_format.hpp"

namespace tessellor::imaging {

// Each size test comes before its comparison, so a short or empty span falls through to kUnknown
// without a read past its end.
ImageFormat DetectFormat(std::span<const uint8_t> bytes) {
  if (bytes.size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return ImageFormat::kPng;
  }
  if (bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0 && bytes[5] == 'a') {
    return ImageFormat::kGif;
  }
  return ImageFormat::kUnknown;
}

Status DecodePng(std::span<const uint8_t> bytes, Picture& picture, DecodeScratch& scratch) {
  if (DetectFormat(bytes) != ImageFormat::kPng) return Status::Error(std::string(NOT_A_PNG_ERROR));
  // Any result but kDone sends the whole file through libspng from its first byte, so the error
  // text of a damaged PNG comes from there and the fast path needs none of its own.
  if (DecodePngFast(bytes, picture, scratch) == FastDecode::kDone) return Status::Ok();
  return DecodePngWithSpng(bytes, picture);
}

Status DecodePng(std::span<const uint8_t> bytes, Picture& picture) {
  DecodeScratch scratch;
  return DecodePng(bytes, picture, scratch);
}

Status DecodePngWithLibspng(std::span<const uint8_t> bytes, Picture& picture) {
  // This entry bypasses DecodePng, so it repeats the signature check to refuse other files with
  // the same text.
  if (DetectFormat(bytes) != ImageFormat::kPng) return Status::Error(std::string(NOT_A_PNG_ERROR));
  return DecodePngWithSpng(bytes, picture);
}

Status DecodeImage(std::span<const uint8_t> bytes, Picture& picture) {
  DecodeScratch scratch;
  return DecodeImage(bytes, picture, scratch);
}

Status DecodeImage(std::span<const uint8_t> bytes, Picture& picture, DecodeScratch& scratch) {
  switch (DetectFormat(bytes)) {
    case ImageFormat::kPng:
      // DecodePng tests the signature once more, because it is also called directly; the repeat
      // costs eight byte comparisons.
      return DecodePng(bytes, picture, scratch);
    case ImageFormat::kGif:
      return DecodeGif(bytes, picture);
    default:
      return Status::Error("image: unknown format");
  }
}

}  // namespace tessellor::imaging
