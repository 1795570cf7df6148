// AC-3 frames over FFmpeg's AC-3 decoder, mixed down with libswresample.
#include "viriv3/viriv3.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

struct Viriv3 {
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;
  // What swr was set up for; a change between frames sets it up again.
  AVChannelLayout swrIn{};
  int swrRate = 0;
  int swrFormat = -1;
  int swrOutChannels = 0;
};

namespace {

void Free(Viriv3* d) {
  if (!d) return;
  swr_free(&d->swr);
  av_channel_layout_uninit(&d->swrIn);
  avcodec_free_context(&d->codec);
  av_packet_free(&d->packet);
  av_frame_free(&d->frame);
  delete d;
}

bool OpenCodec(Viriv3* d) {
  const AVCodec* ac3 = avcodec_find_decoder(AV_CODEC_ID_AC3);
  if (!ac3) return false;
  d->codec = avcodec_alloc_context3(ac3);
  if (!d->codec) return false;
  d->codec->thread_count = 1;
  return avcodec_open2(d->codec, ac3, nullptr) >= 0;
}

// The LFE flag of an AC-3 frame header: it follows the optional mix-level fields that the audio
// coding mode brings (two bits each).
int LfeOf(const uint8_t* f, int32_t bytes) {
  if (bytes < 8) return 0;
  const int acmod = f[6] >> 5;
  int bit = 3;  // bits already used in byte 6: the three of acmod
  if ((acmod & 1) && acmod != 1) bit += 2;
  if (acmod & 4) bit += 2;
  if (acmod == 2) bit += 2;
  const int byte = 6 + bit / 8;
  return (f[byte] >> (7 - bit % 8)) & 1;
}

bool SetUpMix(Viriv3* d, const AVFrame* f, int outChannels) {
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in, f->ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
    return false;
  }
  AVChannelLayout out{};
  av_channel_layout_default(&out, outChannels);
  swr_free(&d->swr);
  int err = swr_alloc_set_opts2(&d->swr, &out, AV_SAMPLE_FMT_S16, f->sample_rate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  if (err >= 0) err = swr_init(d->swr);
  av_channel_layout_uninit(&out);
  if (err < 0) {
    av_channel_layout_uninit(&in);
    swr_free(&d->swr);
    return false;
  }
  av_channel_layout_uninit(&d->swrIn);
  d->swrIn = in;
  d->swrRate = f->sample_rate;
  d->swrFormat = f->format;
  d->swrOutChannels = outChannels;
  return true;
}

}  // namespace

extern "C" {

VIRIV3_API int32_t Viriv3Create(Viriv3** slot, int32_t, int32_t* version) {
  if (version) *version = VIRIV3_VERSION;
  if (!slot) return 0;
  *slot = nullptr;
  // The decoder's own log would only clutter a terminal; failures are reported by result.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  Viriv3* d = new (std::nothrow) Viriv3;
  if (!d) return 0;
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->packet || !d->frame || !OpenCodec(d)) {
    Free(d);
    return 0;
  }
  *slot = d;
  return 1;
}

VIRIV3_API void Viriv3Reset(Viriv3* d) {
  if (!d) return;
  // A fresh decoder: flushing keeps the overlap of the last frame decoded, which would leak into
  // the first frame after a jump.
  avcodec_free_context(&d->codec);
  if (!OpenCodec(d)) avcodec_free_context(&d->codec);
}

VIRIV3_API int32_t Viriv3Decode(Viriv3* d, const Viriv3Params* p, Viriv3Result* r) {
  if (r) std::memset(r, 0, sizeof *r);
  if (!d || !d->codec || !p || !r || !p->frame || !p->output || p->frameBytes < 7 ||
      p->frameBytes > VIRIV3_MAX_FRAME_BYTES || p->frame[0] != 0x0B || p->frame[1] != 0x77) {
    return 0;
  }
  // The packet owns a padded copy: the decoder may read a little past the frame's end.
  if (av_new_packet(d->packet, p->frameBytes) < 0) return 0;
  std::memcpy(d->packet->data, p->frame, static_cast<size_t>(p->frameBytes));
  int err = avcodec_send_packet(d->codec, d->packet);
  av_packet_unref(d->packet);
  if (err < 0) return 0;
  err = avcodec_receive_frame(d->codec, d->frame);
  if (err < 0) return 0;
  AVFrame* f = d->frame;
  const int source = f->ch_layout.nb_channels;
  const int outChannels = (p->maxChannels == 1 || source == 1) ? 1 : 2;
  const int32_t need = f->nb_samples * outChannels * 2;
  bool ok = source > 0 && f->sample_rate > 0 && f->nb_samples > 0 && need <= p->outputBytes;
  const bool sameLayout = av_channel_layout_compare(&d->swrIn, &f->ch_layout) == 0 ||
                          (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC &&
                           d->swrIn.nb_channels == f->ch_layout.nb_channels);
  if (ok && (!d->swr || !sameLayout || f->sample_rate != d->swrRate || f->format != d->swrFormat ||
             outChannels != d->swrOutChannels)) {
    ok = SetUpMix(d, f, outChannels);
  }
  int got = 0;
  if (ok) {
    uint8_t* dst = static_cast<uint8_t*>(p->output);
    got = swr_convert(d->swr, &dst, f->nb_samples, const_cast<const uint8_t**>(f->extended_data),
                      f->nb_samples);
    ok = got > 0;
  }
  if (ok && p->gain != 1.0 && p->gain > 0.0) {
    int16_t* s = static_cast<int16_t*>(p->output);
    for (int i = 0; i < got * outChannels; ++i) {
      const long v = std::lround(s[i] * p->gain);
      s[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
  }
  if (ok) {
    r->bytesWritten = got * outChannels * 2;
    r->sampleRate = f->sample_rate;
    r->channels = outChannels;
    r->audioCodingMode = p->frame[6] >> 5;
    r->bitRate =
        d->codec->bit_rate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(d->codec->bit_rate);
    r->sourceChannels = source;
    r->samples = got;
    r->lfe = LfeOf(p->frame, p->frameBytes);
  }
  av_frame_unref(f);
  return ok ? 1 : 0;
}

VIRIV3_API void Viriv3Release(Viriv3* d, int32_t) {
  Free(d);
}

}  // extern "C"
