// What the program's console lines look like to a test: the leading icons, the timestamp
// prefix stripped, and the DNA id computed independently of the program.
#pragma once

#include <string>
#include <vector>

namespace tessellor::test_support {

// The icons that lead the console lines, each with its two spaces, and the gear of the
// export banners.
namespace icons {
inline const std::string kError = "\xF0\x9F\x92\xA5  ";
inline const std::string kSuccess = "\xE2\x9C\x85  ";
inline const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";
inline const std::string kLoading = "\xE2\x8C\x9B  ";
inline const std::string kGear = "\xE2\x9A\x99\xEF\xB8\x8F  ";
}  // namespace icons

// The lines of a console stream with each "YYYY/MM/DD HH:MM:SS " prefix removed, in order.
// A line without that prefix (or a last line without a line feed) is a test failure
// (ADD_FAILURE) and is returned unchanged.
std::vector<std::string> StripTimestamps(const std::string& stream);
// The lines of a stream split at line feeds; a final line feed does not add an empty line.
std::vector<std::string> Lines(const std::string& stream);

// The DNA id of a clean string, computed here independently: standard Base64 of its SHA-1.
std::string DnaId(const std::string& clean);

}  // namespace tessellor::test_support
