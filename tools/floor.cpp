// bench_floor: the reference figure of the whole-run benchmark. For each of <count>
// artworks it picks one file per layer (fixed seed), decodes each with libspng to RGBA8,
// lays them over each other with a plain integer source-over, filters each row with the
// usual PNG heuristic (of the five filters, the one with the least sum of absolute
// values) and compresses the scanlines with libdeflate at level 6 into memory. All on one
// core, nothing cached between artworks: the plain work any PNG generator must at least do.
//
//   bench_floor <layers_dir> <size> <count>
//
// Layers are the sub-directories of <layers_dir> in name order; all their files are
// candidates. The last line of output is machine-readable:
//   floor count=<n> seconds=<s> ms_per_artwork=<m> decode_ms=<d> composite_ms=<c>
//         filter_ms=<f> deflate_ms=<z> mean_compressed_bytes=<b>
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Decodes one PNG file to RGBA8 into `out`; false (with a message) on failure.
bool Decode(const std::string& path, std::vector<uint8_t>& out, uint32_t& width, uint32_t& height) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "bench_floor: cannot open %s\n", path.c_str());
    return false;
  }
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_ihdr ihdr{};
  size_t size = 0;
  int err = ctx ? spng_set_png_file(ctx.get(), file) : SPNG_EMEM;
  if (err == 0) err = spng_get_ihdr(ctx.get(), &ihdr);
  if (err == 0) err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (err == 0) {
    out.resize(size);
    err = spng_decode_image(ctx.get(), out.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  ctx.reset();
  std::fclose(file);
  if (err != 0) {
    std::fprintf(stderr, "bench_floor: cannot decode %s: %s\n", path.c_str(), spng_strerror(err));
    return false;
  }
  width = ihdr.width;
  height = ihdr.height;
  return true;
}

// Straight-alpha source-over of `layer` onto `canvas`, both RGBA8 of the same size.
void Over(std::vector<uint8_t>& canvas, const std::vector<uint8_t>& layer) {
  const size_t n = std::min(canvas.size(), layer.size());
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t sa = layer[i + 3];
    if (sa == 0) continue;
    if (sa == 255) {
      std::copy_n(&layer[i], 4, &canvas[i]);
      continue;
    }
    const uint32_t da = canvas[i + 3];
    const uint32_t keep = da * (255 - sa) / 255;
    const uint32_t oa = sa + keep;
    for (size_t c = 0; c < 3; ++c) {
      canvas[i + c] = static_cast<uint8_t>((layer[i + c] * sa + canvas[i + c] * keep) / oa);
    }
    canvas[i + 3] = static_cast<uint8_t>(oa);
  }
}

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Writes filter byte + filtered row into `out`: of the five filters, the one whose bytes,
// read as signed, have the least sum of absolute values. One tight loop per filter.
void FilterRow(const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out,
               std::vector<uint8_t>& trial) {
  constexpr size_t kBpp = 4;
  std::vector<uint8_t> zero_row;
  if (above == nullptr) {
    zero_row.assign(bytes, 0);
    above = zero_row.data();
  }
  trial.resize(bytes * 5);
  uint64_t sums[5] = {0, 0, 0, 0, 0};
  uint8_t* t[5];
  for (size_t k = 0; k < 5; ++k) t[k] = &trial[k * bytes];
  auto score = [](uint8_t v) { return static_cast<uint64_t>(std::abs(static_cast<int8_t>(v))); };
  for (size_t i = 0; i < bytes; ++i) {
    t[0][i] = row[i];
    sums[0] += score(t[0][i]);
  }
  for (size_t i = 0; i < bytes; ++i) {
    t[1][i] = static_cast<uint8_t>(row[i] - (i >= kBpp ? row[i - kBpp] : 0));
    sums[1] += score(t[1][i]);
  }
  for (size_t i = 0; i < bytes; ++i) {
    t[2][i] = static_cast<uint8_t>(row[i] - above[i]);
    sums[2] += score(t[2][i]);
  }
  for (size_t i = 0; i < bytes; ++i) {
    const int a = i >= kBpp ? row[i - kBpp] : 0;
    t[3][i] = static_cast<uint8_t>(row[i] - (a + above[i]) / 2);
    sums[3] += score(t[3][i]);
  }
  for (size_t i = 0; i < bytes; ++i) {
    const int a = i >= kBpp ? row[i - kBpp] : 0;
    const int c = i >= kBpp ? above[i - kBpp] : 0;
    t[4][i] = static_cast<uint8_t>(row[i] - Paeth(a, above[i], c));
    sums[4] += score(t[4][i]);
  }
  size_t best = 0;
  for (size_t k = 1; k < 5; ++k) {
    if (sums[k] < sums[best]) best = k;
  }
  out[0] = static_cast<uint8_t>(best);
  std::copy_n(t[best], bytes, out + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_floor <layers_dir> <size> <count>\n");
    return 2;
  }
  const fs::path layers_dir = argv[1];
  const long size = std::strtol(argv[2], nullptr, 10);
  const long count = std::strtol(argv[3], nullptr, 10);
  if (size <= 0 || size > 16384 || count < 0) {
    std::fprintf(stderr, "bench_floor: bad size or count\n");
    return 2;
  }

  std::vector<std::vector<std::string>> layers;
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(layers_dir)) {
    if (entry.is_directory()) dirs.push_back(entry.path());
  }
  std::sort(dirs.begin(), dirs.end());
  for (const fs::path& dir : dirs) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    if (!files.empty()) layers.push_back(std::move(files));
  }
  if (layers.empty()) {
    std::fprintf(stderr, "bench_floor: no layer files under %s\n", layers_dir.c_str());
    return 1;
  }

  const auto side = static_cast<size_t>(size);
  std::vector<uint8_t> canvas(side * side * 4);
  std::vector<uint8_t> layer;
  std::vector<uint8_t> scanlines(side * (side * 4 + 1));
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::vector<uint8_t> compressed(libdeflate_zlib_compress_bound(compressor, scanlines.size()));

  uint64_t state = 0x5EEDF100Full;  // fixed seed: the same picks on every run
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };

  std::vector<uint8_t> trial;
  Clock::duration decode{}, composite{}, filter{}, deflate{};
  size_t compressed_total = 0;
  const auto start = Clock::now();
  for (long artwork = 0; artwork < count; ++artwork) {
    std::fill(canvas.begin(), canvas.end(), 0);
    for (const auto& files : layers) {
      const std::string& path = files[next() % files.size()];
      auto t0 = Clock::now();
      uint32_t w = 0, h = 0;
      if (!Decode(path, layer, w, h)) return 1;
      auto t1 = Clock::now();
      if (w == side && h == side) Over(canvas, layer);
      decode += t1 - t0;
      composite += Clock::now() - t1;
    }
    auto t0 = Clock::now();
    for (size_t y = 0; y < side; ++y) {
      FilterRow(&canvas[y * side * 4], y > 0 ? &canvas[(y - 1) * side * 4] : nullptr, side * 4,
                &scanlines[y * (side * 4 + 1)], trial);
    }
    auto t1 = Clock::now();
    filter += t1 - t0;
    t0 = t1;
    compressed_total += libdeflate_zlib_compress(compressor, scanlines.data(), scanlines.size(),
                                                 compressed.data(), compressed.size());
    deflate += Clock::now() - t0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  libdeflate_free_compressor(compressor);

  const double per = count > 0 ? seconds * 1000.0 / static_cast<double>(count) : 0.0;
  const double n = count > 0 ? static_cast<double>(count) : 1.0;
  std::printf(
      "floor count=%ld seconds=%.3f ms_per_artwork=%.2f decode_ms=%.2f composite_ms=%.2f "
      "filter_ms=%.2f deflate_ms=%.2f mean_compressed_bytes=%.0f\n",
      count, seconds, per, Ms(decode) / n, Ms(composite) / n, Ms(filter) / n, Ms(deflate) / n,
      static_cast<double>(compressed_total) / n);
  return 0;
}
