// The still and animated writers, with the opacity and compression mappings they share.
#pragma once

#include <cstdint>

#include "dna.hpp"
#include "imaging/png_writer.hpp"
#include "init.hpp"

namespace tessellor {

// A layer's opacity to its 8-bit coverage, in 32-bit float arithmetic: values above 1
// are percentages. Values below 0 give 0 and above 100 give 255.
uint8_t GetOpacity(float opacity);

imaging::PngCompression GetCompressionLevel(uint8_t level);

// Writes images/<prefix>-<index+1>.png (and its document); failures end the process.
void CreateArtwork(DNA dna, Config config, int64_t index);

// Writes gifs/<prefix>-<index+1>.gif (and its document); failures end the process.
void CreateGifArtwork(DNA dna, Config config, int64_t index);

}  // namespace tessellor
