// Reading a collection back: list the four folders a run writes, pair their files by
// edition, check each picture by its first and last bytes, parse each document and map its
// traits onto the catalogue, then look for gaps and for two editions of one artwork.
#include "collection/collection.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/utilities.hpp"
#include "collection/reroll_journal.hpp"
#include "draw/dna.hpp"
#include "workspace/one_of_ones.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {
namespace {

// The reader's texts. "%v" stands for one argument, filled in left to right.
constexpr std::string_view kEditionMissing = "edition %v is missing";
// The two arguments are the folder and the comma-separated list of its PNGs that no edition
// carries, in that order.
constexpr std::string_view kEditedOneOfOne =
    "it is a one-of-one that none of the PNGs in %v is now, and %v is on no edition: a "
    "one-of-one edited since the run placed it; put the file back as it was, or make the "
    "collection again";
// Begins with a space because it is appended to a message that has already been formatted.
constexpr std::string_view kMaybeEditedOneOfOne =
    " (%v is on no edition: if this edition is that one-of-one, it was edited since the run "
    "placed it)";
constexpr std::string_view kEditionsMissing = "editions %v to %v are missing";
constexpr std::string_view kFileMissing = "edition %v: %v is missing";
constexpr std::string_view kEditionMismatch =
    "its \"edition\" is \"%v\", not %v as its file name says";
constexpr std::string_view kDnaMismatch =
    "its \"dna\" %v is not the id of its attributes (%v): the layers changed since it was written";
constexpr std::string_view kOneOfOneDnaMismatch =
    "its \"dna\" %v is not the SHA-1 of its still, a one-of-one (%v)";
constexpr std::string_view kDocumentsDisagree = "its attributes differ from those of %v";
constexpr std::string_view kDuplicate = "editions %v and %v describe the same artwork (%v, %v)";
// The count is of the problems beyond the one quoted, so with three problems it reads "and 2
// more".
constexpr std::string_view kMoreProblems = "%v (and %v more: tessellor check lists them all)";
constexpr std::string_view kNotPng = "not a PNG picture (it does not start like one)";
constexpr std::string_view kCutPng = "a PNG picture cut short (it does not end with IEND)";
constexpr std::string_view kNotGif = "not a GIF picture (it does not start like one)";
constexpr std::string_view kCutGif = "a GIF picture cut short (it does not end with its trailer)";
constexpr std::string_view kVideoStreams = "%v: %v streams, not the one video stream of a run";
constexpr std::string_view kVideoSize = "%v: its picture is %v x %v, not the %v x %v of the canvas";
constexpr std::string_view kVideoDuration =
    "%v: it lasts %v s, not the %v s of the animation (%v frames at %v fps)";

// The folders a run writes, and where the files of each land.
struct RunFolder {
  const OutputFolder& folder;
  // The member of EditionFiles that receives the relative path, held as a pointer to member so
  // that one loop can fill four different fields.
  std::string EditionFiles::*slot;
};
// Animations are not listed here, because their extension depends on the configured formats;
// ReadCollection lists that folder once per format.
constexpr RunFolder kRunFolders[] = {
    {kStillsFolder, &EditionFiles::still},
    {kGifsFolder, &EditionFiles::gif},
    {kDocumentsFolder, &EditionFiles::document},
    {kGifDocumentsFolder, &EditionFiles::gif_document},
};

// The kind is more than a label: FlagEditedOneOfOnes looks for "unknown-trait" and
// DescribeDuplicates for "duplicate", so a renamed kind has to change there too. An edition of 0
// marks a problem that belongs to no single edition, such as a gap.
void AddProblem(Collection& collection, std::string kind, std::string subject, std::string message,
                uint64_t edition) {
  collection.problems.push_back({std::move(kind), std::move(subject), std::move(message), edition});
}

// Takes the path relative to the collection folder and uses its full form twice, as the subject
// and inside the message.
void AddFileProblem(Collection& collection, const char* kind, const std::string& relative,
                    const std::string& reason, uint64_t edition) {
  const std::string path = collection.PathOf(relative);
  AddProblem(collection, kind, path, FormatMessage(kUnableToUse, {path, reason}), edition);
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The text member `key` of `object` into `out`.
Status TextMember(const nlohmann::json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end()) return Status::Error(std::string("no \"") + key + "\" member");
  // No conversion is attempted: an "edition" written as the number 7 instead of the text "7" is an
  // error here.
  if (!found->is_string()) return Status::Error(FormatMessage(kMemberNotText, {key}));
  out = found->get<std::string>();
  return Status::Ok();
}

// What one document says: name, edition text, dna and traits.
struct Described {
  std::string name;
  std::string edition;
  std::string dna;
  std::vector<Trait> traits;
};

// Checks only the shape of a document. Whether the edition, the traits and the dna are right is
// settled by ReadCollection, which knows the file name and the layers.
Result<Described> ParseDocument(std::string_view bytes) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // is reported like the other errors.
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded()) return Status::Error(std::string(kNotJsonDocument));
  if (!document.is_object()) return Status::Error(std::string(kNotJsonObject));
  Described described;
  if (Status s = TextMember(document, "name", described.name); !s.ok()) return s;
  if (Status s = TextMember(document, "edition", described.edition); !s.ok()) return s;
  // The dna is optional and stays empty when absent, which later comparisons take as nothing to
  // check; when present it still has to be text.
  if (document.contains("dna")) {
    if (Status s = TextMember(document, "dna", described.dna); !s.ok()) return s;
  }
  // The run writes "Attributes" with its capital letter; a document that spells it
  // otherwise was edited and is not taken on trust.
  const auto attributes = document.find("Attributes");
  if (attributes == document.end()) return Status::Error("no \"Attributes\" member");
  if (!attributes->is_array()) return Status::Error(FormatMessage(kMemberNotList, {"Attributes"}));
  for (size_t i = 0; i < attributes->size(); ++i) {
    const nlohmann::json& attribute = (*attributes)[i];
    // Attributes are numbered from 1 in messages, while the index counts from 0.
    const std::string which = FormatMessage(kAttributeNumber, {i + 1});
    if (!attribute.is_object()) return Status::Error(FormatMessage(kNotAnObject, {which}));
    Trait trait;
    if (Status s = TextMember(attribute, "trait_type", trait.type); !s.ok()) {
      return Status::Error(which + ": " + s.message());
    }
    if (Status s = TextMember(attribute, "value", trait.value); !s.ok()) {
      return Status::Error(which + ": " + s.message());
    }
    // The document's order is kept, since MapTraits matches attributes to layers by position.
    described.traits.push_back(std::move(trait));
  }
  return described;
}

// The element of each layer the traits name, in layer order.
Result<std::vector<size_t>> MapTraits(const std::vector<Trait>& traits,
                                      const std::vector<Layer>& layers) {
  // The counts must agree before the loop, which indexes the traits by layer number without a
  // further check.
  if (traits.size() != layers.size()) {
    return Status::Error("it has " + std::to_string(traits.size()) + " attributes for " +
                         std::to_string(layers.size()) + " configured layers");
  }
  std::vector<size_t> elements;
  elements.reserve(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    const Trait& trait = traits[i];
    // Attributes are matched by position, not searched for: the same traits in another order are
    // refused.
    if (trait.type != layers[i].Name) {
      return Status::Error(FormatMessage(kAttributeNumber, {i + 1}) + " is trait " +
                           Quoted(trait.type) + " where the configured layer is " +
                           Quoted(layers[i].Name));
    }
    // The comparison is exact, including case, and the first element of that name wins if a layer
    // has several.
    const auto& candidates = layers[i].Elements;
    const auto found =
        std::find_if(candidates.begin(), candidates.end(),
                     [&trait](const Element& element) { return element.Name == trait.value; });
    if (found == candidates.end()) {
      return Status::Error("trait " + Quoted(trait.type) + " has the value " + Quoted(trait.value) +
                           ", which is not an element of that layer");
    }
    elements.push_back(static_cast<size_t>(found - candidates.begin()));
  }
  return elements;
}

// Rebuilds the DNA that the layers give for these elements, so that its id can be compared with
// the one a document carries. The indices must come from MapTraits with the same layers, because
// they are used unchecked.
DNA DescribedDna(const std::vector<Layer>& layers, const std::vector<size_t>& elements) {
  DNA dna;
  for (size_t i = 0; i < layers.size(); ++i) {
    Base base;
    base.Name = layers[i].Elements[elements[i]].Name;
    base.Type = layers[i].Name;
    // The flag comes from the layer as configured now, not from the document.
    base.Hidden = layers[i].ByPassDNA;
    dna.Bases.push_back(std::move(base));
  }
  return dna;
}

// Reads `count` bytes at `offset` of `fd`; false when the file is shorter.
bool ReadAt(int fd, off_t offset, unsigned char* bytes, size_t count) {
  // One pread may return fewer bytes than asked for, so the pointer, the count and the offset
  // advance together until the request is filled. Reading 16 bytes may take a first call that
  // gives 10 and a second that gives 6 from 10 bytes further on.
  while (count > 0) {
    const ssize_t got = ::pread(fd, bytes, count, offset);
    // A call interrupted by a signal has moved nothing, so it is repeated with the same arguments.
    if (got < 0 && errno == EINTR) continue;
    // Zero means the end of the file came before the count was filled; a read error gives the same
    // answer.
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// A PNG starts with its signature and the IHDR chunk and ends with the IEND chunk; a GIF
// starts with "GIF87a" or "GIF89a" and ends with the trailer byte 0x3B. That is what the
// slot promises, and what a cut or swapped file breaks.
Status CheckPicture(const OpenedFile& file, bool gif) {
  const off_t size = file.status.st_size;
  const int fd = file.fd.get();
  if (gif) {
    unsigned char head[6], tail = 0;
    // The size test comes first, which also keeps the offset of the last byte, size - 1, from
    // being negative below.
    if (size < 14 || !ReadAt(fd, 0, head, sizeof head) ||
        (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0)) {
      return Status::Error(std::string(kNotGif));
    }
    // The trailer has to be the very last byte, so a GIF with extra bytes after it is reported as
    // cut short too.
    if (!ReadAt(fd, size - 1, &tail, 1) || tail != 0x3B) return Status::Error(std::string(kCutGif));
    return Status::Ok();
  }
  // The eight signature bytes, then the start of the first chunk: its length, 13 as a big-endian
  // 32-bit number, and its type, IHDR.
  static constexpr unsigned char kSignature[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // The whole IEND chunk: a zero length, the type and the CRC. It has no data, so these twelve
  // bytes are the same in every PNG and can be compared outright.
  static constexpr unsigned char kEnd[12] = {0,   0,   0,    0,    'I',  'E',
                                             'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  unsigned char head[16], tail[12];
  // Testing the size first keeps the offset size - 12 positive in the next check. Nothing between
  // head and tail is read, so damage in the middle of the picture goes unnoticed here.
  if (size < 57 || !ReadAt(fd, 0, head, sizeof head) ||
      std::memcmp(head, kSignature, sizeof head) != 0) {
    return Status::Error(std::string(kNotPng));
  }
  if (!ReadAt(fd, size - 12, tail, sizeof tail) || std::memcmp(tail, kEnd, sizeof tail) != 0) {
    return Status::Error(std::string(kCutPng));
  }
  return Status::Ok();
}

// Checks a video file by its container's headers: its signature, one stream, the size of
// the canvas (`header`'s, padded as the format pads it) and, when the frame count is
// known (`header.frames` not 0), the animation's duration within half a frame.
Status CheckVideoFile(const OpenedFile& file, imaging::VideoFormat format,
                      const imaging::FrameStreamHeader& header) {
  const auto size = static_cast<size_t>(file.status.st_size);
  const std::string name(imaging::VideoFormatName(format));
  // mmap refuses a length of zero, so an empty file is handed to the header reader as no bytes and
  // its status becomes the answer.
  if (size == 0) return imaging::ReadVideoFacts(format, {}).status();
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd.get(), 0);
  if (mapped == MAP_FAILED) return Status::Error(name + ": " + std::strerror(errno));
  // The mapping is released right after this call and before the result is examined, so that none
  // of the returns below can leave it behind.
  const Result<imaging::VideoFacts> facts =
      imaging::ReadVideoFacts(format, {static_cast<const uint8_t*>(mapped), size});
  ::munmap(mapped, size);
  if (!facts.ok()) return facts.status();
  if (facts->streams != 1)
    return Status::Error(FormatMessage(kVideoStreams, {name, facts->streams}));
  const imaging::VideoSize expected = imaging::VideoSizeFor(format, header.width, header.height);
  // A header width of 0 means the canvas size is not known, and the comparison is skipped.
  // ReadCollection produces that 0 for sizes that do not fit.
  if (header.width != 0 && (facts->width != expected.width || facts->height != expected.height)) {
    return Status::Error(FormatMessage(
        kVideoSize, {name, facts->width, facts->height, expected.width, expected.height}));
  }
  // The rate is tested as well as the frame count because it divides just below.
  if (header.frames != 0 && header.fps != 0) {
    const double seconds = static_cast<double>(header.frames) / header.fps;
    // With 48 frames at 24 fps the animation lasts 2 s and half a frame is about 0.021 s: a file
    // of 2.02 s passes, one of 2.03 s does not.
    if (std::fabs(facts->duration - seconds) > 0.5 / header.fps) {
      const auto text = [](double value) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.2f", value);
        return std::string(digits);
      };
      return Status::Error(FormatMessage(
          kVideoDuration, {name, text(facts->duration), text(seconds), header.frames, header.fps}));
    }
  }
  return Status::Ok();
}

// Lists one of the run's folders into `by_edition`, each file with `extension` going where
// `place` says; an absent folder holds nothing.
Status ListRunFolder(const Folder& root, std::string_view folder_name, std::string_view extension,
                     const std::string& prefix, std::map<uint64_t, CollectionArtwork>& by_edition,
                     const std::function<void(CollectionArtwork&, std::string)>& place) {
  const std::string name(folder_name);
  struct stat status {};
  // Only ENOENT counts as absent; another failure falls through to the opening below, which
  // reports it. Since links are not followed, a dangling link is not mistaken for an absent
  // folder.
  if (::fstatat(root.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return Status::Ok();
  }
  Result<Folder> folder = OpenFolderBeneath(root, name);
  if (!folder.ok()) return folder.status();
  Result<std::vector<FolderEntry>> entries = ListFolder(*folder);
  if (!entries.ok()) return entries.status();
  for (const FolderEntry& entry : *entries) {
    // Zero stands for a name that is not an edition's, so stray files in the folder are passed
    // over without a problem being raised.
    const uint64_t edition = EditionOfFileName(entry.name, prefix, extension);
    if (edition == 0) continue;
    // The entry is created on first sight, so an edition exists as soon as one of the listed
    // folders holds a file for it, and each later folder adds to the same entry.
    CollectionArtwork& artwork = by_edition[edition];
    artwork.edition = edition;
    place(artwork, name + "/" + entry.name);
  }
  return Status::Ok();
}

// The most bytes of a still hashed to tell a one-of-one without its folder: a PNG of the
// largest canvas stored without compression.
constexpr uint64_t kLargestStillHashed = uint64_t{1} << 31;

// The SHA-1 (as Sha1Hex) of the still `relative`; empty when it cannot be read.
std::string StillSha1(const Folder& root, const std::string& relative, uint64_t limit) {
  // A failed read gives an empty string, which cannot equal a 40-character dna in the comparisons
  // made by ReadCollection.
  Result<std::string> bytes = ReadFileBeneath(root, relative, limit);
  return bytes.ok() ? Sha1Hex(*bytes) : std::string();
}

// The size of the regular file `relative`, or 0.
uint64_t FileSize(const Folder& root, const std::string& relative) {
  Result<OpenedFile> opened = OpenFileBeneath(root, relative);
  return opened.ok() ? static_cast<uint64_t>(opened->status.st_size) : 0;
}

}  // namespace

// Accepts exactly prefix, dash, number and extension, and returns 0 for anything else. With prefix
// "art" and extension ".png", "art-12.png" has its digits from offset 4 up to the extension and
// gives 12; "art-012.png", "art-12b.png" and "art-.png" all give 0.
uint64_t EditionOfFileName(std::string_view file_name, std::string_view prefix,
                           std::string_view extension) {
  const size_t head = prefix.size() + 1;
  // The strict comparison leaves room for at least one digit and also keeps the index of the dash
  // below within the name.
  if (file_name.size() <= head + extension.size()) return 0;
  if (file_name.substr(0, prefix.size()) != prefix || file_name[prefix.size()] != '-') return 0;
  if (file_name.substr(file_name.size() - extension.size()) != extension) return 0;
  const char* first = file_name.data() + head;
  const char* last = file_name.data() + file_name.size() - extension.size();
  // Refusing a leading zero gives each edition a single spelling, so "art-7.png" and "art-07.png"
  // cannot compete for one slot. It also rules out edition 0, which is the answer for failure.
  if (*first < '1' || *first > '9') return 0;
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  // from_chars reports overflow through the error and stops at the first character that is not a
  // digit, so both tests are needed.
  if (error != std::errc() || end != last) return 0;
  // Besides fitting a signed 64-bit integer, this bound lets ReadCollection compute edition + 1
  // without wrapping round to 0.
  if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
  return number;
}

// Takes a path relative to the collection folder, in the form the slots of EditionFiles hold. The
// folder is opened anew on each call, so no descriptor has to be kept in the Collection.
Result<OpenedFile> OpenCollectionFile(const Collection& collection, const std::string& relative) {
  Result<Folder> root = Folder::Open(collection.folder);
  if (!root.ok()) return root.status();
  return OpenFileBeneath(*root, relative);
}

namespace {

// A one-of-one edited (or replaced) in its folder since the run placed it: its edition's
// still is none of the folder's PNGs any more, and a PNG of the folder is on no edition.
// The edition is named with the file, so the stale still is neither published nor placed
// again by --continue. An edition whose traits do not map (the "sol" shape holds no dna to
// tell a one-of-one by) has the same said of it.
void FlagEditedOneOfOnes(const std::vector<OneOfOneFingerprint>& prints, const std::string& folder,
                         Collection& collection) {
  std::string unplaced;
  for (const OneOfOneFingerprint& print : prints) {
    const bool placed = std::any_of(
        collection.artworks.begin(), collection.artworks.end(),
        [&](const CollectionArtwork& a) { return a.one_of_one && a.identity == print.sha1; });
    // The folder is joined to the stem as it stands, so it must already end with its separator.
    if (!placed) unplaced += (unplaced.empty() ? "" : ", ") + folder + print.stem + ".png";
  }
  // With each PNG of the folder found on an edition, there is no file that an unmatched one-of-one
  // could have been edited into, so nothing is said about it.
  if (unplaced.empty()) return;
  for (const CollectionArtwork& artwork : collection.artworks) {
    if (!artwork.one_of_one || artwork.files.still.empty()) continue;
    const bool known = std::any_of(prints.begin(), prints.end(), [&](const OneOfOneFingerprint& p) {
      return p.sha1 == artwork.identity;
    });
    if (known) continue;
    const std::string still = collection.PathOf(artwork.files.still);
    AddProblem(
        collection, "edited-one-of-one", still,
        FormatMessage(kUnableToUse, {still, FormatMessage(kEditedOneOfOne, {folder, unplaced})}),
        artwork.edition);
  }
  // Rewrites messages added earlier, so the documents of every edition must have been examined
  // before this runs.
  for (CollectionProblem& problem : collection.problems) {
    if (problem.kind != "unknown-trait") continue;
    problem.message += FormatMessage(kMaybeEditedOneOfOne, {unplaced});
  }
}

}  // namespace

// Fails only when the collection folder or one of its subfolders cannot be opened or listed;
// trouble with a single file becomes a problem and the reading goes on. Gaps are recorded first
// and then the editions in ascending order, which decides the problem that SummariseProblems
// quotes.
Result<Collection> ReadCollection(const Config& config, const std::vector<Layer>& layers) {
  Collection collection;
  collection.folder = config.OutputDirectory;
  struct stat status {};
  // A collection folder that does not exist is an empty collection, not an error; any other
  // failure is left for Folder::Open to report.
  if (::stat(config.OutputDirectory.c_str(), &status) != 0 && errno == ENOENT) return collection;
  Result<Folder> root = Folder::Open(config.OutputDirectory);
  if (!root.ok()) return root.status();
  const std::string& prefix = config.Artwork.Prefix;
  // An ordered map, because the gap scan and the search for duplicates both rely on meeting the
  // editions in ascending order.
  std::map<uint64_t, CollectionArtwork> by_edition;
  for (const RunFolder& run_folder : kRunFolders) {
    if (Status listed = ListRunFolder(*root, run_folder.folder.name, run_folder.folder.extension,
                                      prefix, by_edition,
                                      [&](CollectionArtwork& artwork, std::string relative) {
                                        artwork.files.*run_folder.slot = std::move(relative);
                                      });
        !listed.ok()) {
      return listed;
    }
  }
  // The animations of the configured formats, in the configuration's order.
  const std::vector<std::string> formats =
      config.Animation ? config.Animation->Formats : std::vector<std::string>();
  for (size_t f = 0; f < formats.size(); ++f) {
    const AnimationFormat* format = FindAnimationFormat(formats[f]);
    // A name that matches no known format is passed over but keeps its index, so that slot f of
    // the animations still belongs to format f.
    if (format == nullptr) continue;
    if (Status listed =
            ListRunFolder(*root, kAnimationsFolder.name, format->extension, prefix, by_edition,
                          [&](CollectionArtwork& artwork, std::string relative) {
                            // The artwork may be new or already hold paths of earlier formats;
                            // resizing to the same length again leaves those in place.
                            artwork.files.animations.resize(formats.size());
                            artwork.files.animations[f] = std::move(relative);
                          });
        !listed.ok()) {
      return listed;
    }
  }
  // One GIF or document anywhere shows that the collection has that kind, even if the
  // configuration no longer exports it. Every edition is then expected to have its own, so a
  // single leftover GIF makes the others count as missing.
  bool any_gif = false, any_document = false;
  for (const auto& [edition, artwork] : by_edition) {
    any_gif = any_gif || !artwork.files.gif.empty() || !artwork.files.gif_document.empty();
    any_document =
        any_document || !artwork.files.document.empty() || !artwork.files.gif_document.empty();
  }
  collection.has_gifs = config.Gif.Export || any_gif;
  collection.has_documents = config.Metadata.Export || any_document;

  // Gaps are reported as ranges: a stray file with a huge number must not make a list of
  // billions of lines.
  uint64_t expected = 1;
  for (const auto& [edition, artwork] : by_edition) {
    // With editions 1, 2 and 5, expected is 3 when 5 is reached, and editions 3 to 4 are reported
    // as one gap. Editions lost after the highest one found leave no gap and are not noticed here.
    if (edition > expected) {
      AddProblem(collection, "missing-editions", std::to_string(expected),
                 edition - 1 == expected ? FormatMessage(kEditionMissing, {expected})
                                         : FormatMessage(kEditionsMissing, {expected, edition - 1}),
                 0);
    }
    expected = edition + 1;
  }

  // The one-of-ones of the configured folder, by the size and SHA-1 of their PNGs.
  std::vector<OneOfOneFingerprint> prints;
  // Without configured one-of-ones the list stays empty, which turns off the matching by
  // fingerprint further down.
  if (config.OneOfOnes) {
    const auto [width, height] = OneOfOneCanvas(config);
    prints = FingerprintOneOfOnes(*config.OneOfOnes, width, height);
  }
  uint64_t largest_print = 0;
  for (const OneOfOneFingerprint& print : prints)
    largest_print = std::max(largest_print, print.size);

  // What the videos are weighed against: the canvas and, once the timeline is settled
  // (or the frame count configured), the animation's length.
  imaging::FrameStreamHeader video_header;
  if (config.Animation) {
    // Converting a double outside the range of uint32_t is undefined, so NaN and oversized values
    // become 0, which CheckVideoFile takes as unknown. The sign is dropped and the fraction cut
    // off: -1080.5 gives 1080.
    const auto side = [](double size) {
      return std::isnan(size) || std::fabs(size) > UINT32_MAX
                 ? 0u
                 : static_cast<uint32_t>(std::fabs(size));
    };
    video_header.width = side(config.Artwork.Width);
    video_header.height = side(config.Artwork.Height);
    video_header.fps = config.Animation->Fps;
    video_header.frames = config.Animation->Frames;
  }

  // Holds the lowest edition seen with each identity. Later ones do not replace it, so if 2, 5 and
  // 9 are alike the pairs are (2, 5) and (2, 9), not (5, 9).
  std::unordered_map<std::string, uint64_t> first_of_identity;
  for (auto& [edition, artwork] : by_edition) {
    EditionFiles& files = artwork.files;
    const std::string name = prefix + "-" + std::to_string(edition);
    struct Expected {
      std::string* slot;
      bool wanted;
      std::string relative;
    };
    // The full set an edition should have, with the name each file would bear, so that an absent
    // one can be named in the report. An animation's document is expected only where the
    // collection has both GIFs and documents.
    const Expected wanted[] = {
        {&files.still, true, "images/" + name + ".png"},
        {&files.document, collection.has_documents, "json/" + name + ".json"},
        {&files.gif, collection.has_gifs, "gifs/" + name + ".gif"},
        {&files.gif_document, collection.has_gifs && collection.has_documents,
         "gif-json/" + name + ".json"},
    };
    for (const Expected& file : wanted) {
      if (file.wanted && file.slot->empty()) {
        AddProblem(collection, "missing-file", collection.PathOf(file.relative),
                   FormatMessage(kFileMissing, {edition, collection.PathOf(file.relative)}),
                   edition);
      }
    }
    // An edition without any animation file still has an empty list here; sizing it makes the
    // indexing below valid.
    files.animations.resize(formats.size());
    for (size_t f = 0; f < formats.size(); ++f) {
      const AnimationFormat* format = FindAnimationFormat(formats[f]);
      if (format == nullptr) continue;
      const std::string& relative = files.animations[f];
      if (relative.empty()) {
        const std::string missing = std::string(kAnimationsFolder.name) + "/" +
                                    format->FileName(prefix, std::to_string(edition));
        AddProblem(collection, "missing-file", collection.PathOf(missing),
                   FormatMessage(kFileMissing, {edition, collection.PathOf(missing)}), edition);
        continue;
      }
      // GIF and APNG files are checked like the pictures, videos by their containers.
      Result<OpenedFile> opened = OpenFileBeneath(*root, relative);
      // The ordering of the choices matters: the opened file is dereferenced only after its status
      // is known to be good, and the video format only where there is one.
      Status checked = !opened.ok()    ? opened.status()
                       : format->video ? CheckVideoFile(*opened, *format->video, video_header)
                                       : CheckPicture(*opened, format->extension == ".gif");
      if (!checked.ok()) {
        AddFileProblem(collection, opened.ok() ? "bad-picture" : "unreadable", relative,
                       checked.message(), edition);
      }
    }

    // Pictures: what their slot says they are.
    for (std::string* picture : {&files.still, &files.gif}) {
      if (picture->empty()) continue;
      Result<OpenedFile> opened = OpenFileBeneath(*root, *picture);
      Status checked = opened.ok() ? CheckPicture(*opened, picture == &files.gif) : opened.status();
      if (!checked.ok()) {
        AddFileProblem(collection, opened.ok() ? "bad-picture" : "unreadable", *picture,
                       checked.message(), edition);
        // An emptied slot reads as no file from here on, so a damaged still is not hashed as a
        // possible one-of-one.
        picture->clear();
      }
    }

    // A still with the bytes of a one-of-one is one.
    std::string still_sha1;
    if (!prints.empty() && !files.still.empty()) {
      const uint64_t size = FileSize(*root, files.still);
      // Sizes are compared first because they cost no reading: a still is hashed here only if some
      // one-of-one has exactly its size.
      if (std::any_of(prints.begin(), prints.end(),
                      [size](const OneOfOneFingerprint& print) { return print.size == size; })) {
        // The size already equals that of a fingerprint, so the largest of them is a sufficient
        // limit for the read.
        still_sha1 = StillSha1(*root, files.still, largest_print);
        artwork.one_of_one =
            std::any_of(prints.begin(), prints.end(),
                        [&](const OneOfOneFingerprint& print) { return print.sha1 == still_sha1; });
      }
    }

    // Documents: the still's first; the animation's must say the same.
    std::vector<Trait> first_traits;
    std::string first_document;
    for (std::string* document : {&files.document, &files.gif_document}) {
      if (document->empty()) continue;
      Result<std::string> bytes = ReadFileBeneath(*root, *document, kLargestDocument);
      if (!bytes.ok()) {
        AddFileProblem(collection, "unreadable", *document, bytes.message(), edition);
        document->clear();
        continue;
      }
      Result<Described> described = ParseDocument(*bytes);
      if (!described.ok()) {
        AddFileProblem(collection, "bad-document", *document, described.message(), edition);
        document->clear();
        continue;
      }
      // Compared as text, so "07" does not pass for edition 7.
      if (described->edition != std::to_string(edition)) {
        AddFileProblem(collection, "edition-mismatch", *document,
                       FormatMessage(kEditionMismatch, {described->edition, edition}), edition);
        document->clear();
        continue;
      }
      // The first document that parses settles the traits, the dna and the identity; the second is
      // only compared with its traits. Going further would find this edition's own identity
      // already recorded and report it as a duplicate of itself.
      if (artwork.described) {
        if (described->traits != first_traits) {
          AddFileProblem(collection, "documents-disagree", *document,
                         FormatMessage(kDocumentsDisagree, {collection.PathOf(first_document)}),
                         edition);
        }
        continue;
      }
      // Set before the traits are mapped, so a document with unknown traits still counts as the
      // description that the other one is compared with.
      artwork.described = true;
      artwork.name = std::move(described->name);
      artwork.dna = std::move(described->dna);
      artwork.traits = std::move(described->traits);
      first_traits = artwork.traits;
      first_document = *document;

      // A placeholder error, replaced only when the still matched no fingerprint. A recognised
      // one-of-one is not mapped, as its attributes need not name the layers.
      Result<std::vector<size_t>> elements = Status::Error("");
      if (!artwork.one_of_one) {
        elements = MapTraits(artwork.traits, layers);
        std::optional<DNA> dna;
        // The DNA exists only when the mapping succeeded, which is why each later use of it comes
        // after a test of elements.ok() or after the branch that leaves on failure.
        if (elements.ok()) dna = DescribedDna(layers, *elements);
        // Traits the layers do not have, or a dna other than theirs: a one-of-one whose
        // folder is gone still carries the SHA-1 of its still as its dna.
        if ((!elements.ok() || (!artwork.dna.empty() && artwork.dna != dna->GetId())) &&
            artwork.dna.size() == 40 && !files.still.empty()) {
          // The hash may already be there from the fingerprint check, when the size matched but
          // the bytes did not; it is not computed twice.
          if (still_sha1.empty()) {
            still_sha1 = StillSha1(*root, files.still, kLargestStillHashed);
          }
          artwork.one_of_one = artwork.dna == still_sha1;
        }
        // This comes after the one-of-one test, since attributes that fit no layer are a fault
        // only in an artwork made from the layers.
        if (!artwork.one_of_one && !elements.ok()) {
          AddFileProblem(collection, "unknown-trait", *document, elements.message(), edition);
          continue;
        }
        if (!artwork.one_of_one && !artwork.dna.empty() && artwork.dna != dna->GetId()) {
          AddFileProblem(collection, "dna-mismatch", *document,
                         FormatMessage(kDnaMismatch, {artwork.dna, dna->GetId()}), edition);
          continue;
        }
        if (!artwork.one_of_one) artwork.identity = dna->GetCleanString();
      }
      if (artwork.one_of_one) {
        // Can fail only for a still recognised by fingerprint: one recognised by its dna has just
        // been found equal to this hash.
        if (!artwork.dna.empty() && artwork.dna != still_sha1) {
          AddFileProblem(collection, "dna-mismatch", *document,
                         FormatMessage(kOneOfOneDnaMismatch, {artwork.dna, still_sha1}), edition);
          continue;
        }
        // One-of-ones are identified by their bytes, so two editions with the same still are
        // duplicates even if their attributes differ.
        artwork.identity = still_sha1;
      } else {
        // The mapping is known to have succeeded here, as its failure left the loop above.
        // One-of-ones keep an empty list.
        artwork.elements = std::move(*elements);
      }
      // Documents that failed a check above never get here, so they neither claim an identity nor
      // count as duplicates.
      const auto [at, fresh] = first_of_identity.try_emplace(artwork.identity, edition);
      if (!fresh) {
        // The earlier edition is still in the map because the artworks are moved out only after
        // this loop. Its still's document may have been emptied as unusable, in which case the
        // animation's document is named instead.
        const CollectionArtwork& earlier = by_edition.at(at->second);
        const std::string earlier_file = collection.PathOf(
            earlier.files.document.empty() ? earlier.files.gif_document : earlier.files.document);
        collection.duplicates.emplace_back(at->second, edition);
        AddProblem(collection, "duplicate",
                   std::to_string(at->second) + "," + std::to_string(edition),
                   FormatMessage(kDuplicate,
                                 {at->second, edition, earlier_file, collection.PathOf(*document)}),
                   edition);
      }
    }
  }
  collection.artworks.reserve(by_edition.size());
  // Moving leaves the map's entries unusable, so this has to follow the last lookup in it. The
  // artworks end up in ascending order of edition.
  for (auto& [edition, artwork] : by_edition) collection.artworks.push_back(std::move(artwork));
  // Fingerprints exist only if the one-of-ones are configured, so the dereference below is valid.
  // The call searches collection.artworks and must therefore follow the move.
  if (!prints.empty())
    FlagEditedOneOfOnes(prints, FormatPath(config.OneOfOnes->Directory), collection);
  FlagInterruptedReroll(*root, collection);
  return collection;
}

// An empty text means there are no problems. One problem is quoted as it is; with more, the first
// is quoted and the rest are counted.
std::string SummariseProblems(const Collection& collection) {
  if (collection.problems.empty()) return {};
  if (collection.problems.size() == 1) return collection.problems.front().message;
  return FormatMessage(kMoreProblems,
                       {collection.problems.front().message, collection.problems.size() - 1});
}

// Joins the messages of the duplicates with "; " in the order they were found, and gives an empty
// text when there are none.
std::string DescribeDuplicates(const Collection& collection) {
  std::string text;
  for (const CollectionProblem& problem : collection.problems) {
    if (problem.kind != "duplicate") continue;
    if (!text.empty()) text += "; ";
    text += problem.message;
  }
  return text;
}

}  // namespace tessellor
