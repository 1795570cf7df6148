// The WMA encoder object: reads its source WAV through the shared FFmpeg helper, encodes wmav2 at
// the source's rate and channels and the chosen bit rate, and muxes ASF with the display texts.
#include "wmaenc/wmaenc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pellmill/av/audio_source.h"
#include "pellmill/core/wma_profiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Turns a 16-bit source into WMA packets on a worker thread while the owner polls atomic counters.
// The setters work only while the state is idle; WmaEncStart then runs Open on the caller's
// thread, so setup errors are returned directly, and starts Run. Encode regroups the source blocks
// into coder frames in carry, EncodeCarry converts and sends each one, and Drain moves the
// finished packets to the muxer. Run frees the FFmpeg objects before it publishes the final state.
constexpr int32_t kMinBitRate = 24000;  // below this the coder refuses to start
constexpr int32_t kMaxBitRate = 320000;
// Counted in frames, not samples: a stereo read asks for 4096 * 2 samples, which is 16384 bytes.
constexpr size_t kReadFrames = 4096;
// Indexed by WmaEncDisplay, so the order must match that enum; the description is stored under
// "comment".
constexpr const char* kDisplayKeys[] = {"title", "author", "copyright", "comment", "rating"};

}  // namespace

// After a successful start the worker alone uses the source's reads and the FFmpeg objects until
// it ends. Other threads see it through the atomics and through error, which error_lock guards.
struct WmaEncoder {
  std::string source_path, output_path;
  std::string display[5];
  int32_t bit_rate = pellmill::kWmaDefaultStereoBitRate;
  // Tells a requested rate from the default, which Open may still replace for a mono source.
  bool bit_rate_chosen = false;

  pellmill::av::AudioSource source;
  AVFormatContext* muxer = nullptr;
  AVCodecContext* coder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<int16_t> pcm;  // interleaved source samples, kReadFrames at a time
  // Holds the coder frame being filled: room for frame_size frames, of which carry_frames are in
  // use.
  std::vector<int16_t> carry;
  size_t carry_frames = 0;
  // Counted in samples per channel, because the coder's time base is one over the sample rate.
  int64_t next_pts = 0;

  std::thread worker;
  std::atomic<int32_t> state{WMAENC_IDLE};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0};
  int64_t total = -1;
  std::mutex error_lock;
  std::string error;

  // Keeps the first reason, since later failures are often its consequences, and nothing clears
  // it. It returns -1, so "Fail(...) == 0" in the bool methods is simply false.
  int32_t Fail(std::string why) {
    std::lock_guard<std::mutex> lock(error_lock);
    if (error.empty()) error = std::move(why);
    return -1;
  }

  void FreeAv() {
    if (muxer) {
      // avformat_free_context does not close the output file, so that comes first. Each pointer
      // ends up null, which makes a second call harmless.
      if (muxer->pb) avio_closep(&muxer->pb);
      avformat_free_context(muxer);
      muxer = nullptr;
    }
    avcodec_free_context(&coder);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  bool Drain() {
    for (;;) {
      int r = avcodec_receive_packet(coder, packet);
      // EAGAIN means the coder wants more input and EOF that it is fully flushed; both are a
      // normal end here.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail("the WMA coder failed: " + pellmill::av::ErrorText(r)) == 0;
      // Writing the header may have changed the stream's time base. If it is milliseconds, pts
      // 44100 at 44100 Hz becomes 1000.
      av_packet_rescale_ts(packet, coder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_write_frame(muxer, packet);
      av_packet_unref(packet);
      // Output is buffered, so a failed write may show up only in pb->error while the call itself
      // succeeds.
      if (r < 0 || muxer->pb->error < 0) {
        Fail("cannot write " + output_path + ": " +
             pellmill::av::ErrorText(r < 0 ? r : muxer->pb->error));
        return false;
      }
    }
  }

  // Encodes one coder frame from the carried samples, padded with silence at the end.
  bool EncodeCarry() {
    const int channels = coder->ch_layout.nb_channels;
    // The coder may still hold a reference to the samples of the previous frame, which must not be
    // overwritten.
    if (av_frame_make_writable(frame) < 0) return Fail("out of memory") == 0;
    for (int c = 0; c < channels; ++c) {
      auto* out = reinterpret_cast<float*>(frame->data[c]);
      // Splits interleaved samples into one plane per channel and scales them: -32768 becomes
      // -1.0. In stereo, frame 3 of channel 1 comes from carry[7].
      for (size_t i = 0; i < carry_frames; ++i) out[i] = carry[i * channels + c] / 32768.0f;
      std::fill(out + carry_frames, out + frame->nb_samples, 0.0f);
    }
    frame->pts = next_pts;
    next_pts += frame->nb_samples;
    carry_frames = 0;
    int r = avcodec_send_frame(coder, frame);
    if (r < 0) return Fail("the WMA coder refused a frame: " + pellmill::av::ErrorText(r)) == 0;
    return Drain();
  }

  // On failure the objects made so far stay in place; WmaEncStart closes the source and calls
  // FreeAv.
  int32_t Open() {
    std::string why;
    if (!source.Open(source_path, &why)) return Fail(why);
    const pellmill::av::SourceInfo& info = source.info();
    total = info.length_frames;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!codec) return Fail("this FFmpeg has no WMA encoder");
    int r = avformat_alloc_output_context2(&muxer, nullptr, "asf", output_path.c_str());
    if (r < 0 || !muxer) return Fail("this FFmpeg has no ASF muxer");
    coder = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!coder || !frame || !packet) return Fail("out of memory");
    if (!bit_rate_chosen && info.channels == 1) bit_rate = pellmill::kWmaDefaultMonoBitRate;
    coder->sample_rate = static_cast<int>(info.rate);
    coder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&coder->ch_layout, static_cast<int>(info.channels));
    coder->bit_rate = bit_rate;
    coder->time_base = AVRational{1, coder->sample_rate};
    // The coder reads this flag when it is opened, so it has to be set before avcodec_open2.
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) coder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(coder, codec, nullptr);
    if (r < 0) {
      return Fail("the WMA coder cannot encode " + std::to_string(info.rate) + " Hz, " +
                  std::to_string(info.channels) + " channels at " + std::to_string(bit_rate) +
                  " bit/s: " + pellmill::av::ErrorText(r));
    }
    frame->format = AV_SAMPLE_FMT_FLTP;
    // frame_size is known only once the coder is open, so the frame and carry are sized after
    // that.
    frame->nb_samples = coder->frame_size;
    frame->sample_rate = coder->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &coder->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) return Fail("out of memory");
    pcm.resize(kReadFrames * info.channels);
    carry.resize(static_cast<size_t>(coder->frame_size) * info.channels);

    stream = avformat_new_stream(muxer, nullptr);
    if (!stream) return Fail("out of memory");
    avcodec_parameters_from_context(stream->codecpar, coder);
    stream->time_base = coder->time_base;
    // The metadata must be complete before avformat_write_header, which writes it out.
    for (int i = 0; i < 5; ++i) {
      const std::string& text = display[i];
      if (text.find_first_not_of(' ') != std::string::npos)
        av_dict_set(&muxer->metadata, kDisplayKeys[i], text.c_str(), 0);
    }
    // "file:" keeps a name with a colon from being taken for another protocol.
    r = avio_open(&muxer->pb, ("file:" + output_path).c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return Fail("cannot create " + output_path + ": " + pellmill::av::ErrorText(r));
    r = avformat_write_header(muxer, nullptr);
    if (r < 0 || muxer->pb->error < 0)
      return Fail("cannot write " + output_path + ": " +
                  pellmill::av::ErrorText(r < 0 ? r : muxer->pb->error));
    return 0;
  }

  bool Encode() {
    const size_t channels = static_cast<size_t>(coder->ch_layout.nb_channels);
    const size_t frame_size = static_cast<size_t>(coder->frame_size);
    for (;;) {
      if (stop.load()) return Fail("the WMA encoder was stopped") == 0;
      const size_t bytes = source.Read(pcm.data(), pcm.size() * sizeof(int16_t));
      if (bytes == 0) break;
      const size_t frames = bytes / (channels * sizeof(int16_t));
      size_t used = 0;
      // With a frame_size of 2048, 1000 frames carried and 4096 read, this takes 1048, then 2048,
      // and leaves 1000 in carry for the next read.
      while (used < frames) {
        const size_t take = std::min(frame_size - carry_frames, frames - used);
        std::memcpy(carry.data() + carry_frames * channels, pcm.data() + used * channels,
                    take * channels * sizeof(int16_t));
        carry_frames += take;
        used += take;
        if (carry_frames == frame_size && !EncodeCarry()) return false;
      }
      // Counts source frames only, so the silence that pads the last coder frame is not included.
      done += static_cast<int64_t>(frames);
    }
    // A read of 0 bytes ends the loop both at the end of the source and on an error; failed()
    // tells them apart.
    if (source.failed()) return Fail("cannot read " + source_path + ": " + source.error()) == 0;
    if (carry_frames > 0 && !EncodeCarry()) return false;
    // A null frame starts the flush: the coder gives up the packets it held back, and Drain
    // collects them before the trailer is written.
    int r = avcodec_send_frame(coder, nullptr);
    if (r < 0) return Fail("the WMA coder failed: " + pellmill::av::ErrorText(r)) == 0;
    if (!Drain()) return false;
    r = av_write_trailer(muxer);
    if (r < 0 || muxer->pb->error < 0)
      return Fail("cannot write " + output_path + ": " +
                  pellmill::av::ErrorText(r < 0 ? r : muxer->pb->error)) == 0;
    avio_flush(muxer->pb);
    if (muxer->pb->error < 0) return Fail("cannot write " + output_path) == 0;
    // Closed here rather than in FreeAv because FreeAv ignores the result. avio_closep sets pb to
    // null, so FreeAv does not close it again.
    if (avio_closep(&muxer->pb) < 0) return Fail("cannot close " + output_path) == 0;
    return true;
  }

  void Run() {
    const bool ok = Encode();
    source.Close();
    FreeAv();
    // Set last, so a poller that sees WMAENC_ENDED finds the output already closed.
    state = ok ? WMAENC_ENDED : WMAENC_FAILED;
  }
};

extern "C" {

WmaEncoder* WmaEncCreate(void) {
  return new WmaEncoder;
}

void WmaEncDestroy(WmaEncoder* e) {
  if (!e) return;
  WmaEncStop(e);
  // The worker uses the object until it returns, and destroying a joinable std::thread would
  // terminate the program.
  if (e->worker.joinable()) e->worker.join();
  e->FreeAv();
  delete e;
}

int32_t WmaEncProfileCount(WmaEncoder*) {
  return pellmill::kWmaProfileCount;
}

const char* WmaEncProfileName(WmaEncoder*, int32_t index) {
  if (index < 0 || index >= pellmill::kWmaProfileCount) return nullptr;
  return pellmill::kWmaProfiles[index].name;
}

int32_t WmaEncSetProfile(WmaEncoder* e, int32_t index) {
  if (!e) return -1;
  if (index < 0 || index >= pellmill::kWmaProfileCount) return e->Fail("no such WMA profile");
  // A profile only supplies a bit rate, so the later of the two setters wins; the idle check is
  // made there as well.
  return WmaEncSetBitRate(e, pellmill::kWmaProfiles[index].bit_rate);
}

int32_t WmaEncSetBitRate(WmaEncoder* e, int32_t bits_per_second) {
  if (!e || e->state != WMAENC_IDLE) return -1;
  if (bits_per_second < kMinBitRate || bits_per_second > kMaxBitRate)
    return e->Fail("a WMA bit rate is between 24000 and 320000 bit/s");
  e->bit_rate = bits_per_second;
  e->bit_rate_chosen = true;
  return 0;
}

// Can change at start: with no rate chosen, Open puts the mono default in place for a one-channel
// source.
int32_t WmaEncBitRate(WmaEncoder* e) {
  return e ? e->bit_rate : 0;
}

int32_t WmaEncSetSourceFile(WmaEncoder* e, const char* path) {
  if (!e || !path || !*path || e->state != WMAENC_IDLE) return -1;
  e->source_path = path;
  return 0;
}

int32_t WmaEncSetOutputFile(WmaEncoder* e, const char* path) {
  if (!e || !path || !*path || e->state != WMAENC_IDLE) return -1;
  e->output_path = path;
  return 0;
}

int32_t WmaEncSetDisplay(WmaEncoder* e, int32_t which, const char* text) {
  if (!e || which < WMAENC_TITLE || which > WMAENC_RATING || e->state != WMAENC_IDLE) return -1;
  // A null text clears the entry.
  e->display[which] = text ? text : "";
  return 0;
}

// An object encodes one file: after a successful start the state never returns to idle. After a
// failed start it stays idle, with the source and FFmpeg objects released.
int32_t WmaEncStart(WmaEncoder* e) {
  if (!e || e->state != WMAENC_IDLE) return -1;
  if (e->source_path.empty() || e->output_path.empty())
    return e->Fail("the WMA encoder needs a source and an output file");
  if (e->Open() < 0) {
    e->source.Close();
    e->FreeAv();
    return -1;
  }
  // Set before the thread exists; set afterwards, it could overwrite the final state of a very
  // short encoding.
  e->state = WMAENC_RUNNING;
  try {
    e->worker = std::thread([e] { e->Run(); });
  } catch (const std::exception&) {
    e->state = WMAENC_IDLE;
    e->source.Close();
    e->FreeAv();
    return e->Fail("cannot start the WMA encoder's thread");
  }
  return 0;
}

void WmaEncStop(WmaEncoder* e) {
  if (!e) return;
  e->stop = true;
  e->source.Abort();
}

int32_t WmaEncRunState(WmaEncoder* e) {
  // A null object reports failure, so a polling loop ends.
  return e ? e->state.load() : WMAENC_FAILED;
}

int64_t WmaEncFramesDone(WmaEncoder* e) {
  return e ? e->done.load() : 0;
}

int64_t WmaEncFramesTotal(WmaEncoder* e) {
  return e ? e->total : -1;
}

const char* WmaEncError(WmaEncoder* e) {
  if (!e) return "no WMA encoder";
  std::lock_guard<std::mutex> lock(e->error_lock);
  // The pointer leads into the object and is valid until WmaEncDestroy. A reason once set does not
  // change, since Fail writes only to an empty text.
  return e->error.c_str();
}

}  // extern "C"
