// The report writer: figures and files first, then every thumbnail on a fixed pool of
// threads (the calling thread reports progress meanwhile), then the sheet and the page.
#include "report/report.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/constants.hpp"
#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "imaging/png_writer.hpp"
#include "report/page.hpp"
#include "report/rarity.hpp"
#include "report/thumbnails.hpp"

namespace tessellor::report {
namespace {

// One artwork's thumbnail: read, decode, scale, encode, and write it aside then rename it
// into thumbs/, so an interruption leaves the earlier thumbnail or the new one.
Status MakeThumbnailFile(const ArtworkRecord& artwork, const Folder& thumbs, uint32_t box,
                         Thumbnail& thumbnail) {
  std::vector<uint8_t> bytes;
  if (Status read = ReadWholeFile(artwork.image, bytes); !read.ok()) {
    return Status::Error(FormatMessage(kUnableToRead, {artwork.image, read.message()}));
  }
  Thumbnail picture;
  if (Status decoded = DecodeArtwork(bytes, picture); !decoded.ok()) {
    return Status::Error("unable to decode " + artwork.image +
                         " due to an error: " + decoded.message());
  }
  thumbnail = MakeThumbnail(picture, box);
  imaging::Canvas canvas{thumbnail.width, thumbnail.height, thumbnail.rgba};
  const std::string name = artwork.stem + ".png";
  if (Status encode = imaging::EncodePng(canvas, imaging::PngCompression::kDefault, bytes);
      !encode.ok()) {
    return Status::Error(FormatMessage(kUnableToEncode, {thumbs.path() + name, encode.message()}));
  }
  return thumbs.WriteFile(
      name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string ReportDirectory(const Config& config) { return config.OutputDirectory + "report/"; }

Status WriteReport(const Config& config, const std::vector<Layer>& layers,
                   const std::vector<ArtworkRecord>& artworks, const ReportOptions& options,
                   const ProgressCallback& progress, unsigned threads) {
  // report/ and report/thumbs/ are reached from the output folder's descriptor and refused
  // when anything but a folder (a symbolic link above all) stands in their place.
  Result<Folder> output = Folder::Open(config.OutputDirectory);
  if (!output.ok()) return output.status();
  Result<Folder> opened = output->MakeChild("report");
  if (!opened.ok()) return opened.status();
  const Folder& folder = *opened;
  Result<Folder> opened_thumbs = folder.MakeChild("thumbs");
  if (!opened_thumbs.ok()) return opened_thumbs.status();
  const Folder& thumbs = *opened_thumbs;
  // Parts an interrupted report left behind; every file below is written aside again.
  folder.RemoveLeftovers();
  thumbs.RemoveLeftovers();

  CollectionFigures figures = ComputeFigures(layers, artworks);
  ApplyQuotas(figures, config.Quotas);
  if (Status wrote = folder.WriteFile("traits.csv", TraitsCsv(figures)); !wrote.ok()) {
    return wrote;
  }
  if (Status wrote = folder.WriteFile("rarity.csv", RarityCsv(layers, artworks, figures));
      !wrote.ok()) {
    return wrote;
  }

  // Thumbnails: each worker takes the next artwork until none is left or one has failed;
  // of the failures met, the first in edition order counts.
  const size_t total = artworks.size();
  const size_t sheet_count = std::min(options.preview, total);
  std::vector<Thumbnail> sheet(sheet_count);
  std::vector<std::pair<uint32_t, uint32_t>> sizes(total);
  // Each artwork writes only its own slots, so the workers share nothing else.
  if (Status made = ParallelFor(
          total, threads,
          [&](size_t i, unsigned) {
            Thumbnail thumbnail;
            Status fault = MakeThumbnailFile(artworks[i], thumbs, options.thumb, thumbnail);
            if (!fault.ok()) return fault;
            sizes[i] = {thumbnail.width, thumbnail.height};
            if (i < sheet_count) sheet[i] = std::move(thumbnail);
            return Status::Ok();
          },
          progress);
      !made.ok()) {
    return made;
  }

  if (sheet_count > 0) {
    const std::string preview = folder.path() + "preview.png";
    if (SheetPixels(sheet_count, options.thumb) > MAX_CANVAS_PIXELS) {
      return Status::Error("unable to make " + preview +
                           " due to an error: the sheet would exceed " +
                           std::to_string(MAX_CANVAS_PIXELS) + " pixels");
    }
    const imaging::Canvas canvas = ContactSheet(sheet, options.thumb);
    std::vector<uint8_t> bytes;
    if (Status encode = imaging::EncodePng(canvas, imaging::PngCompression::kDefault, bytes);
        !encode.ok()) {
      return Status::Error(FormatMessage(kUnableToEncode, {preview, encode.message()}));
    }
    if (Status wrote = folder.WriteFile(
            "preview.png",
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        !wrote.ok()) {
      return wrote;
    }
  }

  PageInput page;
  page.title = config.Artwork.Prefix;
  page.layers = &layers;
  page.artworks = &artworks;
  page.figures = &figures;
  page.thumbnail_sizes = std::move(sizes);
  page.has_preview = sheet_count > 0;
  return folder.WriteFile("index.html", BuildReportPage(page));
}

}  // namespace tessellor::report
