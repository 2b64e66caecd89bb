// PNG fixtures through libspng's encoder; reading back through libspng, with the chunk
// list walked by hand and CRCs checked with zlib.
#include "support/png.hpp"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tessellor::test_support {
namespace {

// Builds PNG bytes for tests and takes PNG bytes apart again. Encoding passes a PngSpec to libspng
// step by step, and the first step that fails throws. Reading reports failure in PngImage::error
// instead: the chunk walk runs first, and libspng decodes only when the walk found no structural
// error. The walk, the append and the repair functions share one chunk layout of length, type,
// data and CRC, with numbers stored big-endian, so an offset found by the walk can be handed to
// the repair.
uint32_t Crc(const uint8_t* bytes, size_t size) {
  return static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(size)));
}

}  // namespace

uint32_t BigEndian32(const uint8_t* p) {
  // Each byte is widened before the shift; a plain uint8_t would become a signed int, and 0x89 <<
  // 24 would reach its sign bit. The bytes 00 00 01 02 give 258.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<uint8_t> EncodePngFixture(const PngSpec& spec) {
  // The context is owned here, so a throw from any later step still frees it.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  if (!ctx) throw std::runtime_error("spng_ctx_new failed");
  auto check = [&](int err, const char* step) {
    if (err != 0) throw std::runtime_error(std::string(step) + ": " + spng_strerror(err));
  };
  // Must be set before encoding, because the finished file is fetched from libspng's own buffer at
  // the end.
  check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
  if (spec.compression_level >= 0) {
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, spec.compression_level), "level");
  }
  if (spec.filter_choice >= 0) {
    check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, spec.filter_choice), "filters");
  }
  spng_ihdr ihdr{};
  ihdr.width = spec.width;
  ihdr.height = spec.height;
  ihdr.bit_depth = spec.bit_depth;
  ihdr.color_type = spec.colour_type;
  ihdr.interlace_method = spec.interlaced ? 1 : 0;
  check(spng_set_ihdr(ctx.get(), &ihdr), "ihdr");
  if (!spec.palette.empty()) {
    spng_plte plte{};
    // The count is passed on uncut while the copy below stops at the 256 entries the struct can
    // hold, so libspng sees the real size of an oversized palette.
    plte.n_entries = static_cast<uint32_t>(spec.palette.size());
    for (size_t i = 0; i < spec.palette.size() && i < 256; ++i) {
      plte.entries[i] = {spec.palette[i][0], spec.palette[i][1], spec.palette[i][2], 255};
    }
    check(spng_set_plte(ctx.get(), &plte), "plte");
  }
  if (!spec.trns.empty()) {
    spng_trns trns{};
    const auto& t = spec.trns;
    // Joins two payload bytes, high byte first: 01 02 gives 258. A pair that runs past the end of
    // the payload reads as 0, so a four-byte RGB payload leaves blue at 0.
    auto u16 = [&](size_t at) {
      return static_cast<uint16_t>(at + 1 < t.size() ? (t[at] << 8 | t[at + 1]) : 0);
    };
    // For indexed colour the payload is one alpha byte per palette entry, in palette order; for
    // grey and RGB it is a single 16-bit colour key.
    if (spec.colour_type == 3) {
      trns.n_type3_entries = static_cast<uint32_t>(std::min<size_t>(t.size(), 256));
      std::copy_n(t.begin(), trns.n_type3_entries, trns.type3_alpha);
    } else if (spec.colour_type == 0) {
      trns.gray = u16(0);
    } else {
      trns.red = u16(0);
      trns.green = u16(2);
      trns.blue = u16(4);
    }
    check(spng_set_trns(ctx.get(), &trns), "trns");
  }
  check(spng_encode_image(ctx.get(), spec.data.data(), spec.data.size(), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE),
        "encode");
  size_t size = 0;
  int err = 0;
  // The caller owns the buffer libspng returns and must release it with free, so it is held before
  // the error is checked and copied into the vector below.
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &err),
                                                  &std::free);
  check(err, "buffer");
  const auto* bytes = static_cast<const uint8_t*>(png.get());
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::vector<uint8_t> SolidRgba(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                               uint8_t a) {
  // Widening the first factor keeps the product out of 32 bits: 65536 by 65536 would otherwise
  // wrap to 0.
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  }
  return pixels;
}

// ---------------------------------------------------------------------------------------
// Chunks

std::vector<PngChunk> WalkPngChunks(std::span<const uint8_t> png, std::string* error) {
  std::vector<PngChunk> chunks;
  std::string problem;
  // Starts after the eight signature bytes without checking them. Input of eight bytes or fewer
  // yields no chunks and no error, so callers that care test the signature first.
  for (size_t at = 8; at < png.size();) {
    // A chunk takes at least 12 bytes: length, type and CRC, four each. The loop condition keeps
    // this subtraction from wrapping.
    if (png.size() - at < 12) {
      problem = "truncated chunk";
      break;
    }
    const uint32_t length = BigEndian32(&png[at]);
    // Compared by subtraction, so a huge length cannot overflow a sum. With 22 bytes left, a
    // length of 10 fits and 11 does not.
    if (length > png.size() - at - 12) {
      problem = "chunk longer than the file";
      break;
    }
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    chunk.data.assign(png.begin() + static_cast<ptrdiff_t>(at + 8),
                      png.begin() + static_cast<ptrdiff_t>(at + 8 + length));
    chunk.offset = at;
    // The CRC covers type and data but not the length field, hence the start at +4 and the four
    // extra bytes.
    chunk.crc_ok = BigEndian32(&png[at + 8 + length]) == Crc(&png[at + 4], size_t{length} + 4);
    chunks.push_back(std::move(chunk));
    // An IHDR with 13 data bytes moves the position from 8 to 33.
    at += 12 + size_t{length};
  }
  if (error != nullptr) *error = problem;
  return chunks;
}

void AppendPngChunk(std::vector<uint8_t>& png, std::string_view type,
                    std::span<const uint8_t> data) {
  // The type must be four characters, as the CRC size below assumes, and data must not point into
  // png, which may reallocate while it grows.
  AppendBigEndian32(png, static_cast<uint32_t>(data.size()));
  // Taken after the length is written, so the CRC starts at the type.
  const size_t at = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  AppendBigEndian32(png, Crc(png.data() + at, data.size() + 4));
}

void FixPngChunkCrc(std::vector<uint8_t>& png, size_t offset) {
  // The stored length is trusted to find the CRC, so offset must come from a walk over these same
  // bytes.
  const uint32_t length = BigEndian32(&png[offset]);
  const uint32_t crc = Crc(&png[offset + 4], size_t{length} + 4);
  for (int i = 0; i < 4; ++i) {
    png[offset + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
}

std::vector<uint8_t> WithPngChunkCrcsRepaired(std::span<const uint8_t> data) {
  std::vector<uint8_t> png(data.begin(), data.end());
  // The walk returns copies, and a repair changes neither lengths nor offsets, so png can be
  // edited during the loop. Bytes from the first chunk that does not fit stay as they were.
  for (const PngChunk& chunk : WalkPngChunks(png)) FixPngChunkCrc(png, chunk.offset);
  return png;
}

// ---------------------------------------------------------------------------------------
// Reading

PngImage ReadPngBytes(std::span<const uint8_t> bytes) {
  PngImage image;
  // The chunk list, walked by hand so a test sees exactly what is in the file.
  if (bytes.size() < 8 || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    image.error = "not a PNG signature";
    return image;
  }
  image.chunks = WalkPngChunks(bytes, &image.error);
  for (const PngChunk& chunk : image.chunks) {
    // Joined before the error check, so a truncated file still shows the chunks and image data
    // that came before the damage.
    if (chunk.type == "IDAT")
      image.zlib.insert(image.zlib.end(), chunk.data.begin(), chunk.data.end());
  }
  if (!image.error.empty()) return image;

  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  // Returns a copy of image as filled so far, so the chunks, and the header once read, survive a
  // later failure.
  auto fail = [&](int err, const char* step) {
    image.error = std::string(step) + ": " + spng_strerror(err);
    return image;
  };
  if (!ctx) return fail(SPNG_EMEM, "context");
  // Set before the header is read, so a side above 65536 is refused before its size drives the
  // allocation below.
  spng_set_image_limits(ctx.get(), 1u << 16, 1u << 16);
  // libspng reads from this memory without copying it, so bytes must outlive the context.
  if (int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()))
    return fail(err, "buffer");
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx.get(), &ihdr)) return fail(err, "ihdr");
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.bit_depth = ihdr.bit_depth;
  image.colour_type = ihdr.color_type;
  image.interlace = ihdr.interlace_method;
  size_t size = 0;
  if (int err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return fail(err, "size");
  image.rgba.resize(size);
  if (int err =
          spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    // Drops partly decoded rows so they cannot pass for a picture.
    image.rgba.clear();
    return fail(err, "decode");
  }
  // Read on to IEND so damage after the image data (a bad CRC, say) is reported too.
  if (int err = spng_decode_chunks(ctx.get())) return fail(err, "trailing chunks");
  return image;
}

PngImage ReadPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    PngImage image;
    image.error = "cannot open " + path;
    return image;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  return ReadPngBytes(bytes);
}

}  // namespace tessellor::test_support
