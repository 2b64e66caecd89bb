// Compiled once for each test executable, with the program it runs (TESSELLOR_PROGRAM) and
// whether that program is sanitized (TESSELLOR_UNDER_SANITIZER, 0 or 1).
#include "support/build_under_test.hpp"

#if !defined(TESSELLOR_PROGRAM) || !defined(TESSELLOR_UNDER_SANITIZER)
#error "TESSELLOR_PROGRAM and TESSELLOR_UNDER_SANITIZER must say which build the tests run"
#endif

namespace tessellor::test_support {

const char* ProgramUnderTest() { return TESSELLOR_PROGRAM; }

bool UnderSanitizer() { return TESSELLOR_UNDER_SANITIZER != 0; }

}  // namespace tessellor::test_support
