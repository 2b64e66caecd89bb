// Metadata documents: the two document shapes, their compact HTML-safe JSON form and
// the writer that puts one document beside every generated image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "draw/dna.hpp"
#include "workspace/config.hpp"
#include "workspace/one_of_ones.hpp"

namespace tessellor {

struct Attribute {
  std::string TraitType;
  std::string Value;
};

struct File {
  std::string Uri;
  std::string Type;
};

struct SolProperties {
  std::vector<File> Files;
  std::string Category = "image";
  std::optional<std::vector<Creator>> Creators;
};

struct EthMetaData {
  std::string Name;
  std::string Description;
  std::string Image;
  std::string Animation;  // with "animation" configured: its first format's file
  std::string Dna;
  std::string Edition;
  int64_t Date = 0;
  std::vector<Attribute> Attributes;
  std::string Compiler = "Tessellor Developed By Varnholt";
};

struct SolMetaData {
  std::string Name;
  std::string Symbol;
  std::string Description;
  uint32_t SellerFeeBasisPoints = 0;
  std::string Image;
  std::string Animation;  // with "animation" configured: its first format's file
  std::string ExternalUrl;
  std::string Edition;
  std::vector<Attribute> Attributes;
  SolProperties Properties;
};

// Appends `text` as a JSON string (quotes included) with the HTML-safe escapes; bytes
// that are not well-formed UTF-8 become \ufffd.
void AppendJsonString(std::string& out, std::string_view text);

std::string SerializeMetaData(const EthMetaData& document);
std::string SerializeMetaData(const SolMetaData& document);

// The document bytes for one image; `now_seconds` is used by the general shape only.
std::string BuildArtworkMetaData(const Config& config, const DNA& dna, const std::string& file_name,
                                 const std::string& file_type, const std::string& edition,
                                 int64_t now_seconds);

// "<output>/json/<prefix>-<edition>.json" for stills, "gif-json" for "image/gif".
std::string MetaDataPath(const Config& config, const std::string& file_type,
                         const std::string& edition);

// Writes the document of one image at MetaDataPath, in place and in one write. The failure
// is the run's error line: "unable to create/write <path> due to an error: <reason>"; the
// file is then left as it is (absent, empty or partly written).
Status GenerateArtworkMetaData(const Config& config, const DNA& dna, const std::string& file_name,
                               const std::string& file_type, const std::string& edition);

// The same for a one-of-one: its own name and attributes, the SHA-1 of its PNG as dna.
Status GenerateOneOfOneMetaData(const Config& config, const OneOfOne& artwork,
                                const std::string& file_name, const std::string& file_type,
                                const std::string& edition);

}  // namespace tessellor
