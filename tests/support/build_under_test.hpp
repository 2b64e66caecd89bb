// Which build of the program the tests run. The test code is compiled once per tree and
// linked into one test executable per build of the program (plain, and under the
// sanitizers); only build_under_test.cpp is compiled for each executable, and says which.
#pragma once

namespace tessellor::test_support {

// The path of the tessellor program this test executable runs.
const char* ProgramUnderTest();

// Whether that program runs under a sanitizer: the long sweeps then take a strided share
// of their cases (see composite_test.cpp).
bool UnderSanitizer();

}  // namespace tessellor::test_support
