// MP4 and WebM through libavcodec, libswscale and libavformat. Frames are composited (or
// made straight, for WebM with alpha) into one reused RGB buffer, converted by swscale
// and sent to the encoder; packets go to the muxer as they come, into a file kept in
// memory behind a seekable AVIOContext, so the MP4 muxer can move its index to the front
// and the WebM muxer can fill in its duration and cues at the end.
//
// This file is a module of its own (libtessellor_video.so, see video_library.hpp), so FFmpeg
// and the libraries it brings load only when a video is made or read.
#include "imaging/video_library.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tessellor::imaging {
namespace {

// The encoders' speed settings: x264's preset, libvpx's speed (0 slowest ... 8).
constexpr const char* kX264Preset = "medium";
constexpr const char* kVpxSpeed = "4";

// Every custom AVIOContext here, for writing, reading back and demuxing, starts with a buffer of
// this size: 65536 bytes.
constexpr int kIoBufferSize = 1 << 16;

// FFmpeg's messages stay out of the program's output; the last error it logged on this
// thread is kept for the text of a failure.
thread_local std::string last_library_error;

// FFmpeg calls this on whichever thread logs. The kept text is thread-local, so a message from an
// encoder's worker thread stays there and never shows up in the caller's failure text.
void KeepErrors(void* context, int level, const char* format, va_list arguments) {
  // FFmpeg's levels rise as messages matter less, so warnings and information stop here.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  // 0 leaves out the "[name @ pointer]" prefix, whose pointer would differ from run to run.
  int prefix = 0;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // A blank message must not wipe out an earlier one that says something.
  if (!text.empty()) last_library_error = text;
}

// The callback is set for the whole process, so once is enough. ReadFacts and MakeEncoder both
// call this before anything that may log.
void QuietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(KeepErrors); });
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  std::string message(text);
  if (!last_library_error.empty()) message += " (" + last_library_error + ")";
  return message;
}

// The file being muxed, in memory.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  // Where the next write goes. After a seek back it lies inside `bytes`, and writes there replace
  // what is stored.
  int64_t position = 0;
};

// A reader of a MemoryFile with its own position: the MP4 muxer reads its file back to
// move the index to the front.
struct MemoryReader {
  const MemoryFile* file = nullptr;
  int64_t position = 0;
};

// The one seek rule behind all three callbacks. With size 100 and position 40, SEEK_CUR by 10
// gives 50 and SEEK_END by -20 gives 80. A position past the end is accepted: a read there reports
// the end of the file, and a write fills the gap with zeros.
int64_t Seek(int64_t& position, int64_t size, int64_t offset, int whence) {
  // AVSEEK_FORCE is a flag that may be added to any of the modes, so it is masked off before they
  // are compared.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      // A question about the size, not a move: the position stays as it was.
      return size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += position;
      break;
    case SEEK_END:
      offset += size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Refused before the assignment, so a failed seek leaves the old position in force.
  if (offset < 0) return AVERROR(EINVAL);
  position = offset;
  return position;
}

// Only a write that passes the end makes the file longer: with 100 bytes stored, 20 bytes at
// position 90 make it 110, while 20 bytes at position 10 leave it at 100. Running out of memory
// becomes an error code, because a C++ exception must not unwind through FFmpeg's C frames.
int WriteMemory(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<MemoryFile*>(opaque);
  try {
    const size_t end = static_cast<size_t>(file->position) + static_cast<size_t>(size);
    if (end > file->bytes.size()) file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  file->position += size;
  return size;
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(opaque);
  return Seek(file->position, static_cast<int64_t>(file->bytes.size()), offset, whence);
}

int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  // Signed on purpose: a position past the end gives a negative count, which the next line treats
  // as the end of the file.
  const auto available = static_cast<int64_t>(reader->file->bytes.size()) - reader->position;
  if (available <= 0) return AVERROR_EOF;
  // Short reads are allowed: with 100 bytes and position 90, a request for 64 returns 10, and the
  // next one returns AVERROR_EOF.
  const int n = static_cast<int>(std::min<int64_t>(size, available));
  std::memcpy(buffer, reader->file->bytes.data() + reader->position, static_cast<size_t>(n));
  reader->position += n;
  return n;
}

int64_t SeekReader(void* opaque, int64_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  return Seek(reader->position, static_cast<int64_t>(reader->file->bytes.size()), offset, whence);
}

// avio_context_free leaves the buffer alone, so it is freed first. It is taken from the context
// and not from the pointer first allocated, because FFmpeg may have replaced it. Whatever `opaque`
// points to stays the caller's.
void FreeIo(AVIOContext* io) {
  if (io == nullptr) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

// The muxer's "open the output again": only reading, of the file in memory.
int OpenMemoryForReading(AVFormatContext* format, AVIOContext** io, const char*, int flags,
                         AVDictionary**) {
  if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EINVAL);
  // The reader points at the MemoryFile and not at its bytes, so it stays valid when a write makes
  // the vector reallocate. Its own position keeps reading back from moving the place where the
  // muxer writes.
  auto* reader = new (std::nothrow) MemoryReader{static_cast<MemoryFile*>(format->opaque), 0};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  *io = reader && buffer
            ? avio_alloc_context(buffer, kIoBufferSize, 0, reader, ReadMemory, nullptr, SeekReader)
            : nullptr;
  // One exit serves all three failures, since delete and av_free both accept null, and a failed
  // avio_alloc_context has taken neither.
  if (*io == nullptr) {
    delete reader;
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  return 0;
}

int CloseMemoryReader(AVFormatContext*, AVIOContext* io) {
  if (io == nullptr) return 0;
  // The reader is reachable only through the context, so it goes before the context does.
  delete static_cast<MemoryReader*>(io->opaque);
  FreeIo(io);
  return 0;
}

// FFmpeg's free functions take the address of a pointer and null it. These deleters pass their own
// copy, as unique_ptr gives them the pointer by value.
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const {
    // avformat_free_context does not free a custom `pb`, so it is released here while the context
    // still exists. It is null when Start failed before making one.
    FreeIo(f->pb);
    f->pb = nullptr;
    avformat_free_context(f);
  }
};

struct FormatTraits {
  const char* encoder;
  const char* muxer;
};

FormatTraits TraitsOf(VideoFormat format) {
  return format == VideoFormat::kMp4 ? FormatTraits{"libx264", "mp4"}
                                     : FormatTraits{"libvpx-vp9", "webm"};
}

// Calls go Start once, AddFrame for indexes 0, 1, 2 and so on up to the header's count, then
// Finish. Start gives FFmpeg the address of `file_`, so the object must stay where it was built;
// MakeEncoder puts it on the heap for good.
class VideoEncoder final : public FrameEncoder {
 public:
  VideoEncoder(VideoFormat format, const FrameStreamHeader& header, const VideoSettings& settings,
               ByteSink sink)
      : format_(format),
        name_(VideoFormatName(format)),
        header_(header),
        settings_(settings),
        size_(VideoSizeFor(format, header.width, header.height)),
        alpha_(format == VideoFormat::kWebm && !header.opaque),
        sink_(std::move(sink)) {}

  // Does everything that can fail, which the constructor could not report. Each FFmpeg object goes
  // to its owning member as it is made, so an early return releases what exists so far.
  Status Start() {
    const FormatTraits traits = TraitsOf(format_);
    const AVCodec* codec = avcodec_find_encoder_by_name(traits.encoder);
    if (codec == nullptr) {
      return Fail(std::string("this FFmpeg build has no ") + traits.encoder + " encoder");
    }
    AVFormatContext* format = nullptr;
    int error = avformat_alloc_output_context2(&format, nullptr, traits.muxer, nullptr);
    if (error < 0) return Fail("no " + std::string(traits.muxer) + " muxer", error);
    format_context_.reset(format);
    format->flags |= AVFMT_FLAG_BITEXACT;
    // OpenMemoryForReading finds the file through this pointer. The two hooks below stand in for
    // opening by file name, since this output has none.
    format->opaque = &file_;
    format->io_open = OpenMemoryForReading;
    format->io_close2 = CloseMemoryReader;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    // Opened for writing, with no read callback; seeking back is what lets the muxer fill in
    // fields it can only know later.
    format->pb = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, &file_, nullptr, WriteMemory,
                                             SeekMemory)
                        : nullptr;
    if (format->pb == nullptr) {
      av_free(buffer);
      return Fail("out of memory");
    }
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) return Fail("out of memory");
    const AVPixelFormat pixels = alpha_ ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
    AVCodecContext& c = *codec_;
    c.width = static_cast<int>(size_.width);
    c.height = static_cast<int>(size_.height);
    c.pix_fmt = pixels;
    // One tick is one frame, so a frame's index is its timestamp: at 25 frames a second, index 50
    // is shown at 2 seconds.
    c.time_base = AVRational{1, static_cast<int>(header_.fps)};
    c.framerate = AVRational{static_cast<int>(header_.fps), 1};
    c.sample_aspect_ratio = AVRational{1, 1};
    // 0 would let the encoder choose by the machine's processor count, and the bytes could then
    // differ between machines.
    c.thread_count = static_cast<int>(std::max<uint32_t>(settings_.threads, 1));
    c.flags |= AV_CODEC_FLAG_BITEXACT;
    // Such containers keep the codec's setup data in their own header. The flag must be set before
    // avcodec_open2, which produces that data.
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c.color_range = AVCOL_RANGE_MPEG;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    const std::string crf = std::to_string(VideoCrf(format_, header_.quality));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "crf", crf.c_str(), 0);
    if (format_ == VideoFormat::kMp4) {
      av_dict_set(&options, "preset", kX264Preset, 0);
    } else {
      c.bit_rate = 0;  // constant quality
      av_dict_set(&options, "deadline", "good", 0);
      av_dict_set(&options, "cpu-used", kVpxSpeed, 0);
      av_dict_set(&options, "row-mt", "1", 0);
    }
    error = avcodec_open2(&c, codec, &options);
    // Freed before the error is looked at, so both outcomes release it.
    av_dict_free(&options);
    if (error < 0) return Fail(std::string("unable to open ") + traits.encoder, error);

    AVStream* stream = avformat_new_stream(format, nullptr);
    if (stream == nullptr) return Fail("out of memory");
    // Must follow avcodec_open2, as the codec's setup data copied here exists only from then on.
    error = avcodec_parameters_from_context(stream->codecpar, &c);
    if (error < 0) return Fail("unable to set up the stream", error);
    // Only a wish: avformat_write_header may choose another time base, which is why Drain rescales
    // every packet.
    stream->time_base = c.time_base;
    stream->avg_frame_rate = c.framerate;
    stream->r_frame_rate = c.framerate;
    stream->sample_aspect_ratio = c.sample_aspect_ratio;

    AVDictionary* muxer_options = nullptr;
    // With this flag av_write_trailer reads the file back through OpenMemoryForReading.
    if (format_ == VideoFormat::kMp4) av_dict_set(&muxer_options, "movflags", "+faststart", 0);
    error = avformat_write_header(format, &muxer_options);
    av_dict_free(&muxer_options);
    if (error < 0) return Fail("unable to start the file", error);
    stream_ = stream;

    // The one frame reused for the whole video. Its format and size must be set before
    // av_frame_get_buffer, which works out the planes from them.
    frame_->format = pixels;
    frame_->width = c.width;
    frame_->height = c.height;
    frame_->color_range = c.color_range;
    frame_->colorspace = c.colorspace;
    frame_->color_primaries = c.color_primaries;
    frame_->color_trc = c.color_trc;
    error = av_frame_get_buffer(frame_.get(), 0);
    if (error < 0) return Fail("out of memory", error);

    // Both layouts take four bytes a pixel, so `rgb_` serves either; with RGB0 the fourth byte is
    // ignored.
    const AVPixelFormat source = alpha_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB0;
    scale_.reset(sws_getContext(c.width, c.height, source, c.width, c.height, pixels,
                                SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                nullptr));
    if (!scale_) return Fail("unable to set up the colour conversion");
    // Full range in (1), limited range out (0): black 0 becomes luma 16 and white 255 becomes 235.
    // Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave brightness, contrast and
    // saturation alone.
    sws_setColorspaceDetails(scale_.get(), sws_getCoefficients(SWS_CS_ITU709), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    try {
      // The largest WebM canvas CheckVideo accepts, 16384 x 16384, needs 2^30 bytes here, so a
      // refusal of memory is a real case and becomes a status.
      rgb_.assign(size_t{size_.width} * size_.height * 4, 0);
    } catch (const std::bad_alloc&) {
      return Fail("out of memory");
    }
    return Status::Ok();
  }

  Status AddFrame(uint32_t, uint64_t index, const Canvas& frame) override {
    if (index != next_) return Fail("frames out of order");
    // Fill must stay on the left of the &&: it also writes the pixels, and would be skipped for
    // streams not declared opaque if the header were tested first.
    if (!Fill(frame) && header_.opaque) {
      return Fail("frame " + std::to_string(index) + " is not opaque");
    }
    // The encoder may still hold the previous picture's buffer. This gives the frame a buffer of
    // its own when it does, so that sws_scale cannot overwrite a picture waiting to be encoded.
    int error = av_frame_make_writable(frame_.get());
    if (error < 0) return Fail("out of memory", error);
    const uint8_t* source[] = {rgb_.data()};
    const int stride[] = {static_cast<int>(size_.width * 4)};
    sws_scale(scale_.get(), source, stride, 0, static_cast<int>(size_.height), frame_->data,
              frame_->linesize);
    frame_->pts = static_cast<int64_t>(index);
    frame_->pkt_duration = 1;
    error = avcodec_send_frame(codec_.get(), frame_.get());
    if (error < 0) return Fail("unable to encode frame " + std::to_string(index), error);
    ++next_;
    // Emptying the encoder after each frame means the next avcodec_send_frame is not turned away
    // for packets still waiting.
    return Drain();
  }

  Status Finish() override {
    // AddFrame counts what the encoder accepted, so both a missing and a surplus frame are caught
    // here.
    if (next_ != header_.frames) return Fail("frames missing");
    // A null frame marks the end: the encoder gives up the pictures it was holding back, and Drain
    // then runs until AVERROR_EOF.
    int error = avcodec_send_frame(codec_.get(), nullptr);
    if (error < 0) return Fail("unable to finish the encoding", error);
    Status status = Drain();
    if (!status.ok()) return status;
    error = av_write_trailer(format_context_.get());
    if (error < 0) return Fail("unable to finish the file", error);
    // The last bytes may still sit in the context's buffer. Only after this flush is `file_`
    // complete, and a failed WriteMemory shows in `error`.
    avio_flush(format_context_->pb);
    if (format_context_->pb->error < 0)
      return Fail("unable to finish the file", format_context_->pb->error);
    return sink_(file_.bytes);
  }

 private:
  // Builds texts such as "mp4: unable to open libx264: Invalid argument", followed by the kept log
  // message in brackets if there is one. The default error of 0 leaves the library's part out.
  Status Fail(const std::string& what, int error = 0) const {
    std::string text = std::string(name_) + ": " + what;
    if (error < 0) text += ": " + AvError(error);
    return Status::Error(text);
  }

  // Makes the frame into rgb_: composited over the background (straight, for WebM with
  // alpha), the MP4's padding in the background colour. False when the header promised
  // opaque frames and one is not.
  bool Fill(const Canvas& frame) {
    const std::array<uint8_t, 3>& bg = settings_.background;
    bool opaque = true;
    for (uint32_t y = 0; y < size_.height; ++y) {
      uint8_t* out = rgb_.data() + size_t{y} * size_.width * 4;
      // Reached only by an MP4 of odd height: a 5 x 3 canvas gives a 6 x 4 video, whose row 3 is
      // all background.
      if (y >= frame.height) {
        for (uint32_t x = 0; x < size_.width; ++x) std::memcpy(out + 4 * size_t{x}, bg.data(), 3);
        continue;
      }
      const uint8_t* in = frame.rgba.data() + size_t{y} * frame.width * 4;
      for (uint32_t x = 0; x < frame.width; ++x, in += 4, out += 4) {
        const uint32_t a = in[3];
        opaque &= a == 255;
        if (alpha_) {
          for (int c = 0; c < 3; ++c) {
            // Undoes the premultiplication, rounding to nearest: 64 at alpha 128 gives (16320 +
            // 64) / 128 = 128. Alpha 0 would divide by zero and has no colour to recover, so it
            // becomes black.
            out[c] = a == 0 ? 0 : static_cast<uint8_t>((in[c] * 255u + a / 2) / a);
          }
          out[3] = static_cast<uint8_t>(a);
        } else {
          for (int c = 0; c < 3; ++c) {
            // The pixel is already multiplied by its alpha, so only the background is weighted:
            // 100 at alpha 128 over 200 gives 100 + (25400 + 127) / 255 = 200. At alpha 255 the
            // second term is 0 and the pixel passes unchanged.
            out[c] = static_cast<uint8_t>(in[c] + (bg[c] * (255u - a) + 127) / 255);
          }
          out[3] = 255;
        }
      }
      // The inner loop has left `out` just past the canvas, on the padding column. One pixel is
      // enough, as the padding is never wider.
      if (size_.width > frame.width) std::memcpy(out, bg.data(), 3);
    }
    return opaque;
  }

  // Hands every packet the encoder has ready to the muxer.
  Status Drain() {
    for (;;) {
      int error = avcodec_receive_packet(codec_.get(), packet_.get());
      // Neither is a failure: the first means the encoder wants another frame, the second that it
      // has been flushed to its end.
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return Status::Ok();
      if (error < 0) return Fail("unable to encode", error);
      // Set before the rescaling, while 1 still means one frame.
      if (packet_->duration == 0) packet_->duration = 1;
      // From frames to the unit the muxer chose: if the stream counts milliseconds, timestamp 2 at
      // 25 frames a second becomes 80.
      av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      error = av_write_frame(format_context_.get(), packet_.get());
      // av_write_frame leaves the packet with its caller, so it is released before the error
      // check, on both paths.
      av_packet_unref(packet_.get());
      if (error < 0) return Fail("unable to write a frame", error);
    }
  }

  const VideoFormat format_;
  const std::string_view name_;
  const FrameStreamHeader header_;
  const VideoSettings settings_;
  const VideoSize size_;
  const bool alpha_;
  ByteSink sink_;
  // Declared before the muxer so that it is destroyed after it: the muxer's I/O context holds a
  // pointer to this file.
  MemoryFile file_;
  // The codec, scaler and frames go before the muxer (declared after it).
  std::unique_ptr<AVFormatContext, FormatDeleter> format_context_;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::unique_ptr<SwsContext, ScaleDeleter> scale_;
  // Belongs to `format_context_` and is not freed separately.
  AVStream* stream_ = nullptr;
  std::vector<uint8_t> rgb_;
  // The index AddFrame expects next, and so also the number of frames accepted.
  uint64_t next_ = 0;
};

// A demuxer's input: the bytes of a file in memory.
struct MemoryInput {
  // A view, not a copy: the caller's bytes must last as long as the demuxer reads.
  std::span<const uint8_t> bytes;
  int64_t position = 0;
};

int ReadInput(void* opaque, uint8_t* buffer, int size) {
  auto* input = static_cast<MemoryInput*>(opaque);
  const auto available = static_cast<int64_t>(input->bytes.size()) - input->position;
  if (available <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<int64_t>(size, available));
  std::memcpy(buffer, input->bytes.data() + input->position, static_cast<size_t>(n));
  input->position += n;
  return n;
}

int64_t SeekInput(void* opaque, int64_t offset, int whence) {
  auto* input = static_cast<MemoryInput*>(opaque);
  return Seek(input->position, static_cast<int64_t>(input->bytes.size()), offset, whence);
}

struct InputDeleter {
  void operator()(AVFormatContext* f) const {
    // Fetched first, because closing frees the context that holds it. The demuxer is closed before
    // its I/O context goes, and leaves a custom one for us to free.
    AVIOContext* io = f->pb;
    avformat_close_input(&f);
    FreeIo(io);
  }
};

// The facts of `bytes`, already found signed as `format`.
Result<VideoFacts> ReadFacts(VideoFormat format, std::span<const uint8_t> bytes) {
  const std::string name(VideoFormatName(format));
  QuietLibraries();
  last_library_error.clear();
  MemoryInput input{bytes, 0};
  AVFormatContext* context = avformat_alloc_context();
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  AVIOContext* io = context && buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, &input,
                                                           ReadInput, nullptr, SeekInput)
                                      : nullptr;
  // Any of the three allocations may have failed; both calls below accept null.
  if (io == nullptr) {
    av_free(buffer);
    avformat_free_context(context);
    return Status::Error(name + ": out of memory");
  }
  context->pb = io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Naming the demuxer stops FFmpeg from guessing, so bytes of another format fail as unreadable.
  const AVInputFormat* demuxer = av_find_input_format(format == VideoFormat::kMp4 ? "mp4" : "webm");
  // avformat_open_input frees the context on failure, but never a custom AVIOContext.
  const int error = avformat_open_input(&context, nullptr, demuxer, nullptr);
  if (error < 0) {
    FreeIo(io);
    return Status::Error(name + ": unreadable container: " + AvError(error));
  }
  const std::unique_ptr<AVFormatContext, InputDeleter> owner(context);
  VideoFacts facts;
  facts.format = format;
  facts.streams = context->nb_streams;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    if (codec->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    facts.codec = avcodec_get_name(codec->codec_id);
    // The dimensions are signed in FFmpeg; a negative one would turn into a huge number when cast,
    // so it becomes 0.
    facts.width = static_cast<uint32_t>(std::max(codec->width, 0));
    facts.height = static_cast<uint32_t>(std::max(codec->height, 0));
    // Counted in microseconds: 2500000 gives 2.5 seconds. An unknown duration is negative there
    // and leaves the 0.
    if (context->duration > 0)
      facts.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    return facts;
  }
  return Status::Error(name + ": no video stream");
}

// The encoder of frames `header` describes, already checked by CheckVideo.
Result<std::unique_ptr<FrameEncoder>> MakeEncoder(VideoFormat format,
                                                  const FrameStreamHeader& header,
                                                  const VideoSettings& settings, ByteSink sink) {
  QuietLibraries();
  // A message left on this thread by earlier work would otherwise be added to this encoder's
  // failures.
  last_library_error.clear();
  auto encoder = std::make_unique<VideoEncoder>(format, header, settings, std::move(sink));
  const Status status = encoder->Start();
  // The encoder is destroyed on this return, with whatever Start had made, and the sink is never
  // called.
  if (!status.ok()) return status;
  return std::unique_ptr<FrameEncoder>(std::move(encoder));
}

constexpr VideoLibrary kLibrary{MakeEncoder, ReadFacts};

}  // namespace
}  // namespace tessellor::imaging

// C linkage keeps the name unmangled, so dlsym can find it, and default visibility exports it even
// when the build hides symbols. The table it returns is static and lasts as long as the module
// stays loaded.
extern "C" __attribute__((visibility("default"))) const tessellor::imaging::VideoLibrary*
tessellor_video_library() {
  return &tessellor::imaging::kLibrary;
}
