// Reading the still's metadata documents back: one record per artwork, checked against
// the configured layers so every later figure rests on values the catalogue knows.
#include "report/collection.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "logger.hpp"
#include "messages.hpp"

namespace tessellor::report {
namespace {

// Turns a folder of JSON metadata documents into artwork records sorted by edition number, or into
// one error text for the first problem met. ReadCollection lists and sorts the file names, loads
// each file and hands its bytes to ParseDocument, which checks them against the layers through
// TextMember and ParseEdition. The text helpers report by return value, where an empty string
// means success, and each caller adds its own context: the attribute's position, then the
// document's path. Checks that span documents or need the still run only after every document has
// parsed.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The text member `key` of `object`, or an error naming it.
std::string TextMember(const nlohmann::json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end()) return std::string("no \"") + key + "\" member";
  if (!found->is_string()) return std::string("\"") + key + "\" is not a text";
  // Written only after both checks pass, so on an error `out` keeps what it held before.
  out = found->get<std::string>();
  return "";
}

// Editions are written as decimal text without leading zeros, starting at 1.
bool ParseEdition(const std::string& text, uint64_t& number) {
  // Refusing a leading zero turns away "0" as well as "007", so each number has just one accepted
  // spelling.
  if (text.empty() || text[0] == '0') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // A run of digits too large for 64 bits, such as 18446744073709551616, comes back as an error
  // here instead of wrapping round.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Fields are filled as they are checked, so a failure leaves `record` partly written;
// ReadCollection then drops it. The paths and the stem are the caller's to set.
std::string ParseDocument(std::string_view bytes, const std::vector<Layer>& layers,
                          ArtworkRecord& record) {
  // With exceptions turned off, malformed input yields a discarded value, which the next line
  // tests.
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded()) return "not a JSON document";
  if (!document.is_object()) return "not a JSON object";
  if (std::string fault = TextMember(document, "name", record.name); !fault.empty()) return fault;
  if (std::string fault = TextMember(document, "edition", record.edition); !fault.empty()) {
    return fault;
  }
  if (!ParseEdition(record.edition, record.edition_number)) {
    return "\"edition\" " + Quoted(record.edition) + " is not an edition number";
  }
  // The id is optional: clearing it first means a document without one ends with an empty text,
  // even if the record was used before.
  record.dna.clear();
  if (document.contains("dna")) {
    if (std::string fault = TextMember(document, "dna", record.dna); !fault.empty()) return fault;
  }
  const auto attributes = document.find("Attributes");
  if (attributes == document.end()) return "no \"Attributes\" member";
  if (!attributes->is_array()) return "\"Attributes\" is not a list";
  // Equal sizes are what let the loop below index the attributes by layer position.
  if (attributes->size() != layers.size()) {
    return "it has " + std::to_string(attributes->size()) + " attributes for " +
           std::to_string(layers.size()) + " configured layers";
  }
  record.values.clear();
  for (size_t i = 0; i < layers.size(); ++i) {
    const nlohmann::json& attribute = (*attributes)[i];
    if (!attribute.is_object()) return "attribute " + std::to_string(i + 1) + " is not an object";
    std::string type, value;
    if (std::string fault = TextMember(attribute, "trait_type", type); !fault.empty()) {
      return "attribute " + std::to_string(i + 1) + ": " + fault;
    }
    if (std::string fault = TextMember(attribute, "value", value); !fault.empty()) {
      return "attribute " + std::to_string(i + 1) + ": " + fault;
    }
    if (type != layers[i].Name) {
      return "attribute " + std::to_string(i + 1) + " is trait " + Quoted(type) +
             " where the configured layer is " + Quoted(layers[i].Name);
    }
    // Names are compared exactly, so a difference in case or spacing counts as an unknown value.
    const auto& elements = layers[i].Elements;
    if (std::none_of(elements.begin(), elements.end(),
                     [&value](const Element& element) { return element.Name == value; })) {
      return "trait " + Quoted(type) + " has the value " + Quoted(value) +
             ", which is not an element of that layer";
    }
    record.values.push_back(std::move(value));
  }
  return "";
}

CollectionReading ReadCollection(const Config& config, const std::vector<Layer>& layers) {
  CollectionReading reading;
  const std::string folder = config.OutputDirectory + "json/";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // A folder that does not exist just means nothing to report; other causes, such as denied
    // permission, are failures.
    if (errno == ENOENT || errno == ENOTDIR) {
      reading.status = CollectionStatus::kNoDocuments;
    } else {
      reading.status = CollectionStatus::kFailed;
      reading.error = "unable to list " + folder + " due to an error: " + std::strerror(errno);
    }
    return reading;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    // The length test keeps the subtraction from wrapping and drops a file called just ".json",
    // whose stem would be empty.
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the first error reported the same on every run.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    ArtworkRecord record;
    record.document = folder + name;
    record.stem = name.substr(0, name.size() - 5);
    record.image = config.OutputDirectory + "images/" + record.stem + ".png";
    struct stat status {};
    // A directory named like a document is skipped. If stat itself fails, the read below reports
    // the problem.
    if (::stat(record.document.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    std::string bytes;
    if (Status read = ReadWholeFile(record.document, bytes); !read.ok()) {
      reading.status = CollectionStatus::kFailed;
      reading.error = FormatMessage(kUnableToRead, {record.document, read.message()});
      return reading;
    }
    if (std::string fault = ParseDocument(bytes, layers, record); !fault.empty()) {
      reading.status = CollectionStatus::kFailed;
      reading.error = "unable to use " + record.document + " due to an error: " + fault;
      return reading;
    }
    reading.artworks.push_back(std::move(record));
  }
  // Also reached when every matching name was a directory.
  if (reading.artworks.empty()) {
    reading.status = CollectionStatus::kNoDocuments;
    return reading;
  }

  // Sorting by number puts edition 2 before 10, which name order would not. Stability keeps equal
  // editions in file name order, so the message below blames the later name.
  std::stable_sort(reading.artworks.begin(), reading.artworks.end(),
                   [](const ArtworkRecord& a, const ArtworkRecord& b) {
                     return a.edition_number < b.edition_number;
                   });
  // After the sort equal editions are neighbours, so comparing adjacent pairs finds any repeat.
  for (size_t i = 1; i < reading.artworks.size(); ++i) {
    const ArtworkRecord& previous = reading.artworks[i - 1];
    const ArtworkRecord& current = reading.artworks[i];
    if (previous.edition_number == current.edition_number) {
      reading.status = CollectionStatus::kFailed;
      reading.error = "unable to use " + current.document + " due to an error: its edition " +
                      current.edition + " is also the edition of " + previous.document;
      return reading;
    }
  }
  for (const ArtworkRecord& record : reading.artworks) {
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file is accepted as a still.
    if (::stat(record.image.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      reading.status = CollectionStatus::kFailed;
      reading.error = "unable to use " + record.document + " due to an error: its still " +
                      record.image + " is missing";
      return reading;
    }
  }
  return reading;
}

}  // namespace tessellor::report
