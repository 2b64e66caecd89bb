// The report writer: figures and files first, then every thumbnail on a fixed pool of
// threads (the calling thread reports progress meanwhile), then the sheet and the page.
#include "report/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>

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
#include "draw/dna.hpp"
#include "draw/rules.hpp"
#include "imaging/png_writer.hpp"
#include "report/page.hpp"
#include "report/rarity.hpp"
#include "report/references.hpp"
#include "report/thumbnails.hpp"

namespace tessellor::report {
namespace {

// One worker's buffers, kept from one artwork to the next.
struct WorkerBuffers {
  std::vector<uint8_t> bytes;
  ThumbnailScratch scratch;
};

// One artwork's thumbnail: read, decode and scale (each still decoded once), encode, and
// write it aside then rename it into thumbs/, so an interruption leaves the earlier
// thumbnail or the new one.
Status MakeThumbnailFile(const ArtworkRecord& artwork, const Folder& thumbs, uint32_t box,
                         WorkerBuffers& buffers, Thumbnail& thumbnail) {
  std::vector<uint8_t>& bytes = buffers.bytes;
  if (Status read = ReadWholeFile(artwork.image, bytes); !read.ok()) {
    return Status::Error(FormatMessage(kUnableToRead, {artwork.image, read.message()}));
  }
  if (Status decoded = ThumbnailOfPng(bytes, box, buffers.scratch, thumbnail); !decoded.ok()) {
    return Status::Error("unable to decode " + artwork.image +
                         " due to an error: " + decoded.message());
  }
  imaging::Canvas canvas{thumbnail.width, thumbnail.height, thumbnail.rgba};
  const std::string name = artwork.stem + ".png";
  if (Status encode = imaging::EncodePng(canvas, imaging::PngCompression::kDefault, bytes);
      !encode.ok()) {
    return Status::Error(FormatMessage(kUnableToEncode, {thumbs.path() + name, encode.message()}));
  }
  return thumbs.WriteFile(
      name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The artworks' animations, when the run made them: per artwork "animations/<stem>" with
// the first of `extensions` there as a regular file (never a link); "" without one.
std::vector<std::string> FindAnimations(const Folder& output,
                                        const std::vector<ArtworkRecord>& artworks,
                                        std::initializer_list<const char*> extensions) {
  std::vector<std::string> found(artworks.size());
  Result<Folder> animations = output.OpenChild("animations");
  if (!animations.ok()) return found;
  for (size_t i = 0; i < artworks.size(); ++i) {
    for (const char* extension : extensions) {
      const std::string name = artworks[i].stem + extension;
      struct stat status {};
      if (::fstatat(animations->fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(status.st_mode)) {
        found[i] = "animations/" + name;
        break;
      }
    }
  }
  return found;
}

}  // namespace

std::string ReportDirectory(const Config& config) { return config.OutputDirectory + "report/"; }

Result<ReportSummary> WriteReport(const Config& config, const std::vector<Layer>& layers,
                                  const std::vector<ArtworkRecord>& artworks,
                                  const ReportOptions& options, const ProgressCallback& progress,
                                  unsigned threads) {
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

  // The rules as the run compiles them give the odds under the rules and the bands.
  TraitRules rules;
  if (!FindUndrawableLayer(layers)) {
    Result<TraitRules> compiled = TraitRules::Compile(config.Rules, layers);
    if (!compiled.ok()) {
      return Status::Error(FormatMessage(kUnableToFollowRules, {compiled.message()}));
    }
    rules = std::move(*compiled);
  }
  CollectionFigures figures = ComputeFigures(layers, artworks, config.Metadata.OmitValues);
  AddReferences(figures, layers, rules, artworks.size(), threads);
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
  std::vector<WorkerBuffers> buffers(std::max(1u, threads));
  // Each artwork writes only its own slots, and each worker its own buffers, so the
  // workers share nothing else.
  if (Status made = ParallelFor(
          total, threads,
          [&](size_t i, unsigned worker) {
            Thumbnail thumbnail;
            Status fault =
                MakeThumbnailFile(artworks[i], thumbs, options.thumb, buffers[worker], thumbnail);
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
  page.animations = FindAnimations(*output, artworks, {".gif", ".png"});
  page.videos = FindAnimations(*output, artworks, {".mp4", ".webm"});
  if (Status wrote = folder.WriteFile("index.html", BuildReportPage(page)); !wrote.ok()) {
    return wrote;
  }
  ReportSummary summary{DescribeOutsideBands(figures), std::nullopt, {}};
  for (const TraitFigures& trait : figures.traits) {
    for (const ValueFigures& value : trait.values) {
      if (value.MissesQuota())
        summary.missed_quotas.push_back({trait.type, value.value, value.count, *value.quota});
    }
  }
  if (!FindUndrawableLayer(layers)) {
    const uint64_t allowed = DrawableIdentities(layers, rules);
    if (artworks.size() > allowed) summary.allowed_fewer = allowed;
  }
  return summary;
}

}  // namespace tessellor::report
