#include "pellmill/av/audio_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "pellmill/platform/files.h"

namespace pellmill::av {

std::string ErrorText(int av_error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(av_error, text, sizeof text);
  return text;
}

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// After this many packets in a row that decode to nothing but errors the stream is given up.
constexpr int kMaxConsecutiveErrors = 64;

}  // namespace

struct AudioSource::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  SourceInfo info;

  // What swr was set up for; a change mid-stream sets it up again.
  int swr_format = -1;
  int swr_rate = 0;
  AVChannelLayout swr_layout{};

  std::vector<uint8_t> pending;  // converted PCM not yet delivered
  size_t pending_offset = 0;
  int64_t delivered = 0;     // frames, from the start of the stream
  int64_t skip_before = -1;  // after a seek: frames before this one are dropped
  bool draining = false;     // the demuxer is done; the decoder is being flushed
  bool ended = false;
  bool failed = false;
  int consecutive_errors = 0;
  std::string error;

  std::atomic<bool> aborted{false};
  std::atomic<int64_t> deadline_ms{0};
  int io_timeout_ms = 20000;

  static int Interrupt(void* opaque) {
    auto* self = static_cast<Impl*>(opaque);
    if (self->aborted.load()) return 1;
    const int64_t deadline = self->deadline_ms.load();
    return deadline != 0 && NowMs() > deadline ? 1 : 0;
  }
  void Arm() { deadline_ms = NowMs() + io_timeout_ms; }

  // The checked file, read by the library through io (a custom context: closing the format
  // leaves both to us).
  int fd = -1;
  AVIOContext* io = nullptr;

  static int ReadIo(void* opaque, uint8_t* buffer, int size) {
    const long n = platform::ReadSome(static_cast<Impl*>(opaque)->fd, buffer, size_t(size));
    if (n < 0) return AVERROR(errno);
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  }
  static int64_t SeekIo(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<Impl*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
      const std::optional<platform::FileStamp> stamp = platform::StampOfDescriptor(fd);
      return stamp ? static_cast<int64_t>(stamp->size) : AVERROR(EIO);
    }
    const int64_t at = platform::SeekFile(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
  bool OpenIo() {
    constexpr int kIoBuffer = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return false;
    io = avio_alloc_context(buffer, kIoBuffer, 0, this, &ReadIo, nullptr, &SeekIo);
    if (!io) av_free(buffer);
    return io != nullptr;
  }

  void Release() {
    swr_free(&swr);
    avcodec_free_context(&codec);
    if (format) avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    platform::CloseFile(fd);
    fd = -1;
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_channel_layout_uninit(&swr_layout);
    swr_format = -1;
    swr_rate = 0;
    stream = -1;
    info = SourceInfo{};
    pending.clear();
    pending_offset = 0;
    delivered = 0;
    skip_before = -1;
    draining = ended = failed = false;
    consecutive_errors = 0;
    error.clear();
  }

  bool Fail(std::string why) {
    if (!failed) error = std::move(why);
    failed = true;
    return false;
  }

  // Text for a library failure, telling a timeout or an abort apart from the library's own text.
  std::string Why(const char* what, int err) const {
    if (err == AVERROR_EXIT) {
      return std::string(what) +
             (aborted.load() ? ": stopped" : ": the input did not answer in time");
    }
    return std::string(what) + ": " + ErrorText(err);
  }

  size_t FrameBytes() const { return 2u * info.channels; }

  bool SetUpResampler(const AVFrame* f) {
    AVChannelLayout in{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
      av_channel_layout_default(&in, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels
                                                                  : codec->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
      return Fail("out of memory");
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, static_cast<int>(info.channels));
    swr_free(&swr);
    int err =
        swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, static_cast<int>(info.rate), &in,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    if (err >= 0) err = swr_init(swr);
    av_channel_layout_uninit(&out);
    if (err < 0) {
      av_channel_layout_uninit(&in);
      return Fail(Why("cannot convert the decoded sound", err));
    }
    av_channel_layout_uninit(&swr_layout);
    swr_layout = in;
    swr_format = f->format;
    swr_rate = f->sample_rate;
    return true;
  }

  // Converts one decoded frame (or, with f null, what the resampler still holds) into pending.
  bool Convert(const AVFrame* f) {
    if (f) {
      const bool same_layout = av_channel_layout_compare(&swr_layout, &f->ch_layout) == 0 ||
                               (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC &&
                                swr_layout.nb_channels == f->ch_layout.nb_channels);
      if (!swr || f->format != swr_format || f->sample_rate != swr_rate || !same_layout) {
        if (!SetUpResampler(f)) return false;
      }
    } else if (!swr) {
      return true;
    }
    const int in_samples = f ? f->nb_samples : 0;
    const int room = swr_get_out_samples(swr, in_samples);
    if (room <= 0) return true;
    // Keep what is not yet delivered at the front; the buffer grows only while frames get larger.
    if (pending_offset > 0) {
      pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(pending_offset));
      pending_offset = 0;
    }
    const size_t used = pending.size();
    pending.resize(used + static_cast<size_t>(room) * FrameBytes());
    uint8_t* dst = pending.data() + used;
    const int got = swr_convert(
        swr, &dst, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, in_samples);
    if (got < 0) {
      pending.resize(used);
      return Fail(Why("cannot convert the decoded sound", got));
    }
    pending.resize(used + static_cast<size_t>(got) * FrameBytes());
    return true;
  }

  // Drops converted frames that lie before a seek target.
  void DropBeforeTarget(int64_t first_frame) {
    if (skip_before < 0) return;
    const int64_t available =
        static_cast<int64_t>((pending.size() - pending_offset) / FrameBytes());
    const int64_t drop = std::clamp<int64_t>(skip_before - first_frame, 0, available);
    pending_offset += static_cast<size_t>(drop) * FrameBytes();
    if (drop < available) skip_before = -1;
  }

  // For a file whose header gives no length: the end of the last packet of the sound stream, by
  // reading the packets without decoding them. Leaves the demuxer at the end.
  int64_t ScanLength() {
    AVStream* s = format->streams[stream];
    int64_t end = AV_NOPTS_VALUE;
    int64_t summed = 0;
    for (;;) {
      Arm();
      const int err = av_read_frame(format, packet);
      deadline_ms = 0;
      if (err < 0) break;
      if (packet->stream_index == stream) {
        summed += packet->duration;
        if (packet->pts != AV_NOPTS_VALUE && packet->duration > 0) {
          end = std::max<int64_t>(end == AV_NOPTS_VALUE ? 0 : end, packet->pts + packet->duration);
        }
      }
      av_packet_unref(packet);
    }
    // Some muxers stamp every packet with the same time: then the durations add up to more.
    int64_t total = end;
    if (end != AV_NOPTS_VALUE && s->start_time != AV_NOPTS_VALUE) total -= s->start_time;
    if (end == AV_NOPTS_VALUE || summed > total) total = summed;
    if (total > 0) {
      info.length_frames =
          av_rescale_q(total, s->time_base, AVRational{1, static_cast<int>(info.rate)});
    }
    return info.length_frames;
  }

  // Decodes until pending holds something, the stream ends, or it fails.
  void Fill() {
    while (pending.size() == pending_offset && !ended && !failed) {
      int err = avcodec_receive_frame(codec, frame);
      if (err >= 0) {
        consecutive_errors = 0;
        int64_t first = -1;
        if (skip_before >= 0 && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
          const AVStream* s = format->streams[stream];
          first = av_rescale_q(frame->best_effort_timestamp, s->time_base,
                               AVRational{1, static_cast<int>(info.rate)});
          if (s->start_time != AV_NOPTS_VALUE) {
            first -= av_rescale_q(s->start_time, s->time_base,
                                  AVRational{1, static_cast<int>(info.rate)});
          }
        }
        const bool ok = Convert(frame);
        av_frame_unref(frame);
        if (!ok) return;
        if (skip_before >= 0) {
          if (first < 0) {
            skip_before = -1;  // no time stamps: take the frames as they come
          } else {
            DropBeforeTarget(first);
          }
        }
        continue;
      }
      if (err == AVERROR_EOF) {
        Convert(nullptr);
        ended = true;
        return;
      }
      if (err != AVERROR(EAGAIN)) {
        if (++consecutive_errors > kMaxConsecutiveErrors) {
          Fail(Why("the sound cannot be decoded", err));
          return;
        }
        continue;
      }
      if (draining) {
        Fail("the decoder did not finish the stream");
        return;
      }
      Arm();
      err = av_read_frame(format, packet);
      deadline_ms = 0;
      if (err < 0) {
        // A read that timed out or was stopped fails; the end of the file or a damaged tail
        // ends the stream after what was decodable.
        if (err == AVERROR_EXIT || err == AVERROR(ETIMEDOUT)) {
          Fail(Why("reading the file failed", err));
          return;
        }
        draining = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == stream) {
        err = avcodec_send_packet(codec, packet);
        if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
          if (++consecutive_errors > kMaxConsecutiveErrors) {
            av_packet_unref(packet);
            Fail(Why("the sound cannot be decoded", err));
            return;
          }
        }
      }
      av_packet_unref(packet);
    }
  }
};

AudioSource::AudioSource() : impl_(std::make_unique<Impl>()) {}

AudioSource::~AudioSource() {
  Close();
}

void AudioSource::Close() {
  impl_->Release();
}

bool AudioSource::IsOpen() const {
  return impl_->format != nullptr;
}

void AudioSource::set_io_timeout_ms(int ms) {
  impl_->io_timeout_ms = ms > 0 ? ms : 1;
}

void AudioSource::Abort() {
  impl_->aborted = true;
}

bool AudioSource::Open(const std::string& path, std::string* reason) {
  return Open(path, reason, -1);
}

bool AudioSource::Open(const std::string& path, std::string* reason, int64_t known_length) {
  Close();
  // Failures reach the caller as texts; the library's own log would only clutter the terminal.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  Impl& d = *impl_;
  d.aborted = false;
  auto fail = [&](std::string why) {
    if (reason) *reason = std::move(why);
    d.Release();
    return false;
  };
  // A FIFO or device would block the open itself, before any interrupt can act. The library
  // reads the very descriptor that was checked, so a swap of the name in between changes nothing.
  std::string why;
  d.fd = platform::OpenRegularFile(path, &why);
  if (d.fd < 0) return fail(why);

  d.format = avformat_alloc_context();
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.format || !d.packet || !d.frame) return fail("out of memory");
  d.format->interrupt_callback.callback = &Impl::Interrupt;
  d.format->interrupt_callback.opaque = &d;
  if (!d.OpenIo()) return fail("out of memory");
  d.format->pb = d.io;
  d.Arm();
  // "file:" keeps a name with a colon from being taken for another protocol.
  // The name still tells the probe the extension; the bytes come from d.io.
  int err = avformat_open_input(&d.format, ("file:" + path).c_str(), nullptr, nullptr);
  if (err < 0) {
    d.format = nullptr;  // freed by the failed open
    return fail(d.Why(("cannot open " + path).c_str(), err));
  }
  d.Arm();
  err = avformat_find_stream_info(d.format, nullptr);
  d.deadline_ms = 0;
  if (err < 0) return fail(d.Why(("cannot read the streams of " + path).c_str(), err));

  const AVCodec* decoder = nullptr;
  d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (d.stream == AVERROR_DECODER_NOT_FOUND) {
    return fail(path + ": no decoder for its sound stream");
  }
  if (d.stream < 0) return fail(path + " has no sound stream");
  AVStream* s = d.format->streams[d.stream];
  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    if (d.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) d.info.has_video = true;
    if (static_cast<int>(i) != d.stream) d.format->streams[i]->discard = AVDISCARD_ALL;
  }
  d.codec = avcodec_alloc_context3(decoder);
  if (!d.codec) return fail("out of memory");
  err = avcodec_parameters_to_context(d.codec, s->codecpar);
  if (err < 0) return fail(d.Why("cannot set up the decoder", err));
  d.codec->thread_count = 1;
  d.codec->pkt_timebase = s->time_base;
  err = avcodec_open2(d.codec, decoder, nullptr);
  if (err < 0)
    return fail(d.Why(("cannot open the " + std::string(decoder->name) + " decoder").c_str(), err));

  const int channels = d.codec->ch_layout.nb_channels;
  if (d.codec->sample_rate <= 0 || channels <= 0) {
    return fail(path + ": the sound stream has no usable format");
  }
  d.info.rate = static_cast<uint32_t>(d.codec->sample_rate);
  d.info.source_channels = static_cast<uint32_t>(channels);
  d.info.channels = channels >= 2 ? 2 : 1;
  d.info.codec = decoder->name;
  d.info.container = d.format->iformat->name;
  d.info.bit_rate = s->codecpar->bit_rate > 0 ? s->codecpar->bit_rate : d.format->bit_rate;
  if (d.info.bit_rate < 0) d.info.bit_rate = 0;
  const AVRational per_frame{1, d.codec->sample_rate};
  // A length the demuxer only guessed from the bit rate (ADTS AAC, for one) can be many times the
  // real one when the rate varies: it is measured instead, as an unknown one is.
  const bool guessed = d.format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  if (!guessed && s->duration != AV_NOPTS_VALUE && s->duration > 0) {
    d.info.length_frames = av_rescale_q(s->duration, s->time_base, per_frame);
  } else if (!guessed && d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0) {
    d.info.length_frames = av_rescale_q(d.format->duration, AV_TIME_BASE_Q, per_frame);
  }
  if (d.info.length_frames < 0 && known_length < 0) {
    // Seeking back is not reliable in every demuxer: measure, then open again.
    const int64_t length = d.ScanLength();
    return Open(path, reason, length < 0 ? 0 : length);
  }
  if (known_length >= 0) d.info.length_frames = known_length;
  d.pending.reserve(65536);
  return true;
}

size_t AudioSource::Read(void* out, size_t capacity) {
  Impl& d = *impl_;
  if (!d.format || d.failed) return 0;
  const size_t fb = d.FrameBytes();
  capacity -= capacity % fb;
  size_t written = 0;
  auto* dst = static_cast<uint8_t*>(out);
  while (written < capacity) {
    d.Fill();
    const size_t available = d.pending.size() - d.pending_offset;
    if (available == 0) break;
    const size_t n = std::min(available, capacity - written);
    std::memcpy(dst + written, d.pending.data() + d.pending_offset, n);
    d.pending_offset += n;
    written += n;
  }
  d.delivered += static_cast<int64_t>(written / fb);
  if (d.ended && d.pending.size() == d.pending_offset) d.info.length_frames = d.delivered;
  return written;
}

bool AudioSource::SeekToFrame(int64_t frame) {
  Impl& d = *impl_;
  if (!d.format) return false;
  if (frame < 0) frame = 0;
  AVStream* s = d.format->streams[d.stream];
  int64_t ts = av_rescale_q(frame, AVRational{1, static_cast<int>(d.info.rate)}, s->time_base);
  if (s->start_time != AV_NOPTS_VALUE) ts += s->start_time;
  d.Arm();
  int err = av_seek_frame(d.format, d.stream, ts, AVSEEK_FLAG_BACKWARD);
  d.deadline_ms = 0;
  if (err < 0) return false;
  avcodec_flush_buffers(d.codec);
  swr_free(&d.swr);
  d.swr_format = -1;
  d.pending.clear();
  d.pending_offset = 0;
  d.draining = d.ended = false;
  d.failed = false;
  d.error.clear();
  d.consecutive_errors = 0;
  d.skip_before = frame;
  d.delivered = frame;
  return true;
}

int64_t AudioSource::position() const {
  return impl_->delivered;
}
const SourceInfo& AudioSource::info() const {
  return impl_->info;
}
bool AudioSource::at_end() const {
  return impl_->ended && impl_->pending.size() == impl_->pending_offset;
}
bool AudioSource::failed() const {
  return impl_->failed;
}
const std::string& AudioSource::error() const {
  return impl_->error;
}
size_t AudioSource::frame_bytes() const {
  return impl_->FrameBytes();
}

std::string AudioSource::Tag(const char* key) const {
  const Impl& d = *impl_;
  if (!d.format) return {};
  const AVDictionaryEntry* e = av_dict_get(d.format->metadata, key, nullptr, 0);
  if (!e && d.stream >= 0) e = av_dict_get(d.format->streams[d.stream]->metadata, key, nullptr, 0);
  return e && e->value ? std::string(e->value) : std::string();
}

}  // namespace pellmill::av
