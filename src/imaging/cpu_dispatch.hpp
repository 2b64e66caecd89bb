// The attribute that builds a hot loop once per processor level and picks one at load time.
#pragma once

// The pick runs through an ifunc resolver before the sanitizer runtime of a ThreadSanitizer
// build has started, which crashes it; that build compiles the plain version only.
#if defined(TESSELLOR_NO_CPU_CLONES)
#define TESSELLOR_CPU_CLONES
#else
#define TESSELLOR_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#endif
