// Running the frame stream through its encoders.
#include "imaging/frame_stream.hpp"

#include <algorithm>

namespace tessellor::imaging {

Status EncodeFrames(const FrameStreamHeader& header, const FrameProducer& produce,
                    std::span<FrameEncoder* const> encoders) {
  // The neediest encoder sets the count: passes of 1 and 2 give 2. With no encoders it stays 0, so
  // nothing is produced and the result is Ok.
  uint32_t passes = 0;
  for (const FrameEncoder* encoder : encoders) passes = std::max(passes, encoder->passes());
  Canvas frame;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint64_t index = 0; index < header.frames; ++index) {
      Status status = produce(index, frame);
      if (!status.ok()) return status;
      // Checked before an encoder sees the frame, so AddFrame can index rgba by the header's size.
      if (frame.width != header.width || frame.height != header.height ||
          frame.rgba.size() != size_t{frame.width} * frame.height * 4) {
        return Status::Error("frame " + std::to_string(index) + " has the wrong size");
      }
      for (FrameEncoder* encoder : encoders) {
        // A one-pass encoder sits out pass 1 while the two-pass ones get the frames again.
        if (pass >= encoder->passes()) continue;
        status = encoder->AddFrame(pass, index, frame);
        if (!status.ok()) return status;
      }
    }
  }
  for (FrameEncoder* encoder : encoders) {
    Status status = encoder->Finish();
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

}  // namespace tessellor::imaging
