// The report writer: figures and files first, then every thumbnail on a fixed pool of
// threads (the calling thread reports progress meanwhile), then the sheet and the page.
#include "report/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "constants.hpp"
#include "files.hpp"
#include "imaging/png_writer.hpp"
#include "logger.hpp"
#include "messages.hpp"
#include "report/page.hpp"
#include "report/rarity.hpp"
#include "report/thumbnails.hpp"

namespace tessellor::report {
namespace {

std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FormatMessage(kUnableToCreate, {path, std::strerror(errno)});
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const std::string reason = wrote < 0 ? std::strerror(errno) : "short write";
      ::close(fd);
      return FormatMessage(kUnableToWrite, {path, reason});
    }
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  if (::close(fd) != 0) {
    return FormatMessage(kUnableToWrite, {path, std::strerror(errno)});
  }
  return "";
}

std::string WriteText(const std::string& path, const std::string& text) {
  return WriteWholeFile(path, text.data(), text.size());
}

std::string MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return "";
    return FormatMessage(kUnableToCreate, {path, std::strerror(ENOTDIR)});
  }
  return FormatMessage(kUnableToCreate, {path, std::strerror(errno)});
}

// One artwork's thumbnail: read, decode, scale, encode and write it.
std::string MakeThumbnailFile(const ArtworkRecord& artwork, const std::string& thumbs, uint32_t box,
                              Thumbnail& thumbnail) {
  std::vector<uint8_t> bytes;
  if (Status read = ReadWholeFile(artwork.image, bytes); !read.ok()) {
    return FormatMessage(kUnableToRead, {artwork.image, read.message()});
  }
  Thumbnail picture;
  if (std::string fault = DecodeArtwork(bytes, picture); !fault.empty()) {
    return "unable to decode " + artwork.image + " due to an error: " + fault;
  }
  thumbnail = MakeThumbnail(picture, box);
  imaging::Canvas canvas{thumbnail.width, thumbnail.height, thumbnail.rgba};
  const std::string path = thumbs + artwork.stem + ".png";
  if (Status encode = imaging::EncodePng(canvas, imaging::PngCompression::kDefault, bytes);
      !encode.ok()) {
    return FormatMessage(kUnableToEncode, {path, encode.message()});
  }
  return WriteWholeFile(path, bytes.data(), bytes.size());
}

}  // namespace

std::string ReportDirectory(const Config& config) { return config.OutputDirectory + "report/"; }

std::string WriteReport(const Config& config, const std::vector<Layer>& layers,
                        const std::vector<ArtworkRecord>& artworks, const ReportOptions& options,
                        const ProgressCallback& progress, unsigned threads) {
  const std::string folder = ReportDirectory(config);
  const std::string thumbs = folder + "thumbs/";
  if (std::string fault = MakeFolder(folder); !fault.empty()) return fault;
  if (std::string fault = MakeFolder(thumbs); !fault.empty()) return fault;

  const CollectionFigures figures = ComputeFigures(layers, artworks);
  if (std::string fault = WriteText(folder + "traits.csv", TraitsCsv(figures)); !fault.empty()) {
    return fault;
  }
  if (std::string fault = WriteText(folder + "rarity.csv", RarityCsv(layers, artworks, figures));
      !fault.empty()) {
    return fault;
  }

  // Thumbnails: each worker takes the next artwork until none is left or one has failed.
  const size_t total = artworks.size();
  const size_t sheet_count = std::min(options.preview, total);
  std::vector<Thumbnail> sheet(sheet_count);
  std::vector<std::pair<uint32_t, uint32_t>> sizes(total);
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  size_t done = 0;
  bool failed = false;
  size_t failed_index = total;
  std::string failure;
  auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= total) return;
      {
        std::lock_guard lock(mutex);
        if (failed) return;
      }
      Thumbnail thumbnail;
      std::string fault = MakeThumbnailFile(artworks[i], thumbs, options.thumb, thumbnail);
      std::lock_guard lock(mutex);
      if (!fault.empty()) {
        // Of the failures met before the workers stop, the first in edition order counts.
        if (i < failed_index) {
          failed_index = i;
          failure = std::move(fault);
        }
        failed = true;
      } else {
        sizes[i] = {thumbnail.width, thumbnail.height};
        if (i < sheet_count) sheet[i] = std::move(thumbnail);
        ++done;
      }
      changed.notify_one();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) pool.emplace_back(work);
  {
    std::unique_lock lock(mutex);
    while (done < total && !failed) {
      changed.wait_for(lock, std::chrono::milliseconds(200));
      if (progress && !failed && done < total) {
        const size_t now = done;
        lock.unlock();
        progress(now, total);
        lock.lock();
      }
    }
  }
  for (std::thread& thread : pool) thread.join();
  if (failed) return failure;
  if (progress) progress(total, total);

  if (sheet_count > 0) {
    if (SheetPixels(sheet_count, options.thumb) > MAX_CANVAS_PIXELS) {
      return "unable to make " + folder + "preview.png due to an error: the sheet would exceed " +
             std::to_string(MAX_CANVAS_PIXELS) + " pixels";
    }
    const imaging::Canvas canvas = ContactSheet(sheet, options.thumb);
    std::vector<uint8_t> bytes;
    if (Status encode = imaging::EncodePng(canvas, imaging::PngCompression::kDefault, bytes);
        !encode.ok()) {
      return FormatMessage(kUnableToEncode, {folder + "preview.png", encode.message()});
    }
    if (std::string fault = WriteWholeFile(folder + "preview.png", bytes.data(), bytes.size());
        !fault.empty()) {
      return fault;
    }
  }

  PageInput page;
  page.title = config.Artwork.Prefix;
  page.layers = &layers;
  page.artworks = &artworks;
  page.figures = &figures;
  page.thumbnail_sizes = std::move(sizes);
  page.has_preview = sheet_count > 0;
  return WriteText(folder + "index.html", BuildReportPage(page));
}

}  // namespace tessellor::report
