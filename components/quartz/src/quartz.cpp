// The encoder over FFmpeg: PCM blocks are converted by libswresample to the encoder's rate,
// channels and sample format, gathered in a FIFO into the encoder's frames, encoded and muxed.
#include "quartz/quartz.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pellmill/av/audio_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// Everything one handle owns. Setup fills it step by step and Free releases it from whatever stage
// was reached, so pointers start out null.
struct QuartzEncoder {
  AVFormatContext* muxer = nullptr;
  AVCodecContext* coder = nullptr;
  AVStream* stream = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // Converted samples of one block; grows only when a block needs more.
  uint8_t** converted = nullptr;
  // Samples per channel, not bytes.
  int converted_capacity = 0;
  int frame_size = 0;
  int in_frame_bytes = 0;
  // Timestamp of the next frame, counted in output samples per channel.
  int64_t next_pts = 0;
  bool header_written = false;
  std::string path;
  // The first failure of this handle. Once it is set, QuartzWrite refuses further blocks and
  // QuartzClose writes no trailer.
  std::string error;
};

namespace {

// Kept per thread and outside the handle, so the reason survives a failed open or a close that
// frees the encoder.
thread_local std::string t_error;

// Returns false in every case, so a caller can record and return in one statement. The thread's
// text takes the newest reason, the handle's keeps the first.
bool SetError(QuartzEncoder* e, std::string why) {
  t_error = why;
  if (e && e->error.empty()) e->error = std::move(why);
  return false;
}

struct CodecChoice {
  const char* encoder;
  const char* muxer;
  const char* label;
};

// Null for an unknown codec. CheckSettings rejects that case, which lets Setup dereference the
// result without a test.
const CodecChoice* ChoiceFor(int32_t codec) {
  static const CodecChoice kFlac{"flac", "flac", "FLAC"};
  static const CodecChoice kVorbis{"libvorbis", "ogg", "Vorbis"};
  static const CodecChoice kOpus{"libopus", "ogg", "Opus"};
  static const CodecChoice kAac{"aac", "mp4", "AAC"};
  switch (codec) {
    case QUARTZ_FLAC:
      return &kFlac;
    case QUARTZ_VORBIS:
      return &kVorbis;
    case QUARTZ_OPUS:
      return &kOpus;
    case QUARTZ_AAC:
      return &kAac;
    default:
      return nullptr;
  }
}

void FreeConverted(QuartzEncoder* e) {
  // The planes share one allocation that starts at the first pointer, so freeing that one releases
  // the samples of all channels; the pointer array is separate.
  if (e->converted) av_freep(&e->converted[0]);
  av_freep(&e->converted);
  e->converted_capacity = 0;
}

void Free(QuartzEncoder* e) {
  if (!e) return;
  if (e->muxer) {
    // Freeing the muxer context does not close its output file, so the file is closed first.
    if (e->muxer->pb) avio_closep(&e->muxer->pb);
    avformat_free_context(e->muxer);
  }
  avcodec_free_context(&e->coder);
  swr_free(&e->resampler);
  if (e->fifo) av_audio_fifo_free(e->fifo);
  av_frame_free(&e->frame);
  av_packet_free(&e->packet);
  FreeConverted(e);
  delete e;
}

std::string Why(const QuartzEncoder* e, const char* what, int r) {
  return std::string(what) + " " + e->path + ": " + pellmill::av::ErrorText(r);
}

// Takes packets until the encoder wants more input (EAGAIN) or has been flushed to its end (EOF);
// both count as success.
bool Drain(QuartzEncoder* e) {
  for (;;) {
    int r = avcodec_receive_packet(e->coder, e->packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return SetError(e, "the encoder failed: " + pellmill::av::ErrorText(r));
    // The muxer may choose another time base for the stream when the header is written, so the
    // encoder's timestamps are converted for each packet.
    av_packet_rescale_ts(e->packet, e->coder->time_base, e->stream->time_base);
    e->packet->stream_index = e->stream->index;
    r = av_interleaved_write_frame(e->muxer, e->packet);
    // Output is buffered, so a failed disk write may show only in the I/O context's error and not
    // in the result of the call.
    if (r < 0 || e->muxer->pb->error < 0) {
      return SetError(e, Why(e, "cannot write", r < 0 ? r : e->muxer->pb->error));
    }
  }
}

// A null frame tells the encoder that the input is over; Drain then collects what it still holds.
// No frame may follow it.
bool Encode(QuartzEncoder* e, AVFrame* frame) {
  int r = avcodec_send_frame(e->coder, frame);
  if (r < 0) return SetError(e, "the encoder refused a frame: " + pellmill::av::ErrorText(r));
  return Drain(e);
}

// Encodes whole frames from the FIFO; at the end also what is left, padded with silence when the
// encoder takes only whole frames.
bool EncodeFifo(QuartzEncoder* e, bool last) {
  const bool small_last = e->coder->codec->capabilities &
                          (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  while (av_audio_fifo_size(e->fifo) >= e->frame_size ||
         (last && av_audio_fifo_size(e->fifo) > 0)) {
    // The encoder may still hold a reference to the previous frame's buffer; this gives the frame
    // a buffer of its own before it is overwritten.
    if (av_frame_make_writable(e->frame) < 0) return SetError(e, "out of memory");
    const int take = std::min(av_audio_fifo_size(e->fifo), e->frame_size);
    if (av_audio_fifo_read(e->fifo, reinterpret_cast<void**>(e->frame->data), take) != take) {
      return SetError(e, "the sample queue failed");
    }
    int samples = take;
    // With a frame size of 1024 and 300 samples left, 724 samples of silence are added and 1024
    // are sent. An encoder that accepts a short frame gets just the 300.
    if (take < e->frame_size && !small_last) {
      av_samples_set_silence(e->frame->data, take, e->frame_size - take,
                             e->coder->ch_layout.nb_channels, e->coder->sample_fmt);
      samples = e->frame_size;
    }
    e->frame->nb_samples = samples;
    e->frame->pts = e->next_pts;
    e->next_pts += samples;
    const bool ok = Encode(e, e->frame);
    // Restored even after a failure: the next av_frame_make_writable sizes a new buffer by this
    // count, and a short one could not hold a full frame.
    e->frame->nb_samples = e->frame_size;
    if (!ok) return false;
  }
  return true;
}

// Converts one block and queues the result in the FIFO. A null input with a count of 0 draws out
// the samples the resampler still holds back, which QuartzClose needs at the end.
bool Convert(QuartzEncoder* e, const uint8_t* in, int in_samples) {
  // An upper bound that includes samples buffered from earlier blocks, so it can exceed what this
  // block alone would yield.
  const int room = swr_get_out_samples(e->resampler, in_samples);
  if (room < 0) return SetError(e, "the resampler failed");
  if (room > e->converted_capacity) {
    FreeConverted(e);
    if (av_samples_alloc_array_and_samples(&e->converted, nullptr, e->coder->ch_layout.nb_channels,
                                           room, e->coder->sample_fmt, 0) < 0) {
      return SetError(e, "out of memory");
    }
    e->converted_capacity = room;
  }
  // Interleaved PCM is a single plane, so the address of the one pointer serves as the plane
  // array.
  const uint8_t** in_planes = in ? &in : nullptr;
  const int got = swr_convert(e->resampler, e->converted, room, in_planes, in_samples);
  if (got < 0) return SetError(e, "the resampler failed: " + pellmill::av::ErrorText(got));
  // Getting 0 samples is no error, as the resampler may keep a small block for later. The FIFO
  // grows by itself when the samples do not fit.
  if (got > 0 && av_audio_fifo_write(e->fifo, reinterpret_cast<void**>(e->converted), got) != got) {
    return SetError(e, "out of memory");
  }
  return true;
}

// Runs before an encoder exists, so its reasons go only to the thread's text.
bool CheckSettings(const QuartzSettings* s) {
  if (!ChoiceFor(s->codec)) return SetError(nullptr, "unknown codec " + std::to_string(s->codec));
  if ((s->source_channels != 1 && s->source_channels != 2) ||
      (s->source_bits != 8 && s->source_bits != 16) || s->source_rate <= 0 ||
      s->source_rate > 384000) {
    return SetError(nullptr, "the encoder cannot take " + std::to_string(s->source_rate) + " Hz, " +
                                 std::to_string(s->source_channels) + " channels, " +
                                 std::to_string(s->source_bits) + " bits");
  }
  // Zero passes for both values, since it means keeping the source's.
  if (s->channels < 0 || s->channels > 2 || s->rate < 0 || s->rate > 384000) {
    return SetError(nullptr, "the output format asks for " + std::to_string(s->rate) + " Hz and " +
                                 std::to_string(s->channels) + " channels");
  }
  if ((s->codec == QUARTZ_OPUS || s->codec == QUARTZ_AAC) &&
      (s->bit_rate < 6000 || s->bit_rate > 512000)) {
    return SetError(nullptr,
                    "the bit rate " + std::to_string(s->bit_rate) + " bit/s is not usable");
  }
  if (s->codec == QUARTZ_VORBIS && (s->quality < 0 || s->quality > 10)) {
    return SetError(nullptr, "the Vorbis quality is 0 to 10");
  }
  return true;
}

AVSampleFormat PickFormat(const AVCodec* codec, int32_t id) {
  const AVSampleFormat* formats = codec->sample_fmts;
  // An encoder that lists no formats is given 16-bit interleaved samples.
  if (!formats) return AV_SAMPLE_FMT_S16;
  // FLAC stays 16-bit; the others take their first (their native) format.
  if (id == QUARTZ_FLAC) {
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == AV_SAMPLE_FMT_S16) return *f;
    }
  }
  return formats[0];
}

// Opus always runs at 48000 Hz; its header keeps the rate the audio came in at, so a decoder may
// give it back at that rate.
void NoteInputRate(AVCodecContext* coder, int rate) {
  uint8_t* x = coder->extradata;
  // The input rate sits in bytes 12 to 15 of the Opus header, lowest byte first: 44100 is 0xAC44
  // and is stored as 44 AC 00 00. The length test covers the fixed 19-byte part of the header.
  if (x && coder->extradata_size >= 19 && std::memcmp(x, "OpusHead", 8) == 0) {
    for (int i = 0; i < 4; ++i)
      x[12 + i] = static_cast<uint8_t>(static_cast<uint32_t>(rate) >> (8 * i));
  }
}

// Builds the chain from encoder to open file, in an order that matters: encoder options before
// avcodec_open2, stream parameters after it, tags before the header. On false the encoder is left
// half built for QuartzOpen to free.
bool Setup(QuartzEncoder* e, const QuartzSettings* s) {
  const CodecChoice& choice = *ChoiceFor(s->codec);
  const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
  if (!codec) return SetError(e, std::string("this FFmpeg has no ") + choice.encoder + " encoder");
  int r = avformat_alloc_output_context2(&e->muxer, nullptr, choice.muxer, nullptr);
  if (r < 0 || !e->muxer)
    return SetError(e, std::string("this FFmpeg has no ") + choice.muxer + " muxer");
  e->coder = avcodec_alloc_context3(codec);
  e->frame = av_frame_alloc();
  e->packet = av_packet_alloc();
  if (!e->coder || !e->frame || !e->packet) return SetError(e, "out of memory");

  const int channels = s->channels ? s->channels : s->source_channels;
  int rate = s->rate ? s->rate : s->source_rate;
  if (s->codec == QUARTZ_OPUS) rate = 48000;
  e->coder->sample_rate = rate;
  e->coder->sample_fmt = PickFormat(codec, s->codec);
  av_channel_layout_default(&e->coder->ch_layout, channels);
  // One tick is one sample, which is why timestamps can simply count samples.
  e->coder->time_base = AVRational{1, rate};
  switch (s->codec) {
    case QUARTZ_FLAC:
      e->coder->bits_per_raw_sample = 16;
      break;
    case QUARTZ_VORBIS:
      e->coder->flags |= AV_CODEC_FLAG_QSCALE;
      // The encoder reads its quality in lambda units, so quality 5 becomes 5 * 118 = 590.
      e->coder->global_quality = s->quality * FF_QP2LAMBDA;
      break;
    default:
      e->coder->bit_rate = s->bit_rate;
      break;
  }
  // Such containers store the codec's header once in their own header instead of in the packets.
  // The encoder must know this before it is opened.
  if (e->muxer->oformat->flags & AVFMT_GLOBALHEADER) e->coder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  // Opus: variable within a bound, so the file keeps close to the chosen bit rate.
  if (s->codec == QUARTZ_OPUS) av_dict_set(&options, "vbr", "constrained", 0);
  r = avcodec_open2(e->coder, codec, &options);
  av_dict_free(&options);
  if (r < 0) {
    return SetError(e, std::string("the ") + choice.label + " encoder cannot start at " +
                           std::to_string(rate) + " Hz, " + std::to_string(channels) +
                           " channel(s): " + pellmill::av::ErrorText(r));
  }
  // Must come after the open, which creates the header, and before the parameters are copied to
  // the stream below.
  if (s->codec == QUARTZ_OPUS) NoteInputRate(e->coder, s->source_rate);
  // An encoder without a fixed frame size reports 0; it is then fed 4096 samples at a time.
  e->frame_size = e->coder->frame_size > 0 ? e->coder->frame_size : 4096;

  e->frame->format = e->coder->sample_fmt;
  e->frame->nb_samples = e->frame_size;
  e->frame->sample_rate = rate;
  av_channel_layout_copy(&e->frame->ch_layout, &e->coder->ch_layout);
  if (av_frame_get_buffer(e->frame, 0) < 0) return SetError(e, "out of memory");
  e->fifo = av_audio_fifo_alloc(e->coder->sample_fmt, channels, e->frame_size * 4);
  if (!e->fifo) return SetError(e, "out of memory");

  AVChannelLayout in_layout;
  av_channel_layout_default(&in_layout, s->source_channels);
  r = swr_alloc_set_opts2(&e->resampler, &e->coder->ch_layout, e->coder->sample_fmt, rate,
                          &in_layout, s->source_bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16,
                          s->source_rate, 0, nullptr);
  if (r < 0 || swr_init(e->resampler) < 0) return SetError(e, "the resampler cannot start");
  // 16-bit stereo gives 2 * 2 = 4 bytes, 8-bit mono 1.
  e->in_frame_bytes = s->source_channels * (s->source_bits / 8);

  e->stream = avformat_new_stream(e->muxer, nullptr);
  if (!e->stream) return SetError(e, "out of memory");
  r = avcodec_parameters_from_context(e->stream->codecpar, e->coder);
  if (r < 0) return SetError(e, "the encoder's parameters: " + pellmill::av::ErrorText(r));
  e->stream->time_base = e->coder->time_base;
  for (const char* const* tag = s->tags; tag && tag[0]; tag += 2) {
    // A key with a null or empty value is skipped, and the loop still moves on by a whole pair.
    if (!tag[1] || !*tag[1]) continue;
    av_dict_set(&e->muxer->metadata, tag[0], tag[1], 0);
    // Ogg keeps its comments with the stream.
    if (std::strcmp(choice.muxer, "ogg") == 0) av_dict_set(&e->stream->metadata, tag[0], tag[1], 0);
  }

  // "file:" keeps a name with a colon from being taken for another protocol.
  r = avio_open(&e->muxer->pb, ("file:" + e->path).c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return SetError(e, Why(e, "cannot create", r));
  r = avformat_write_header(e->muxer, nullptr);
  if (r < 0 || e->muxer->pb->error < 0) {
    return SetError(e, Why(e, "cannot write", r < 0 ? r : e->muxer->pb->error));
  }
  // From here on the file can be completed; QuartzClose writes a trailer only when this is set.
  e->header_written = true;
  return true;
}

}  // namespace

extern "C" {

QuartzEncoder* QuartzOpen(const char* path, const QuartzSettings* settings) {
  if (!path || !*path || !settings) {
    SetError(nullptr, "no output path or settings were given");
    return nullptr;
  }
  if (!CheckSettings(settings)) return nullptr;
  auto* e = new QuartzEncoder;
  e->path = path;
  // A failed setup frees everything at once, so the caller has no handle to release; the reason
  // stays in the thread's text.
  if (!Setup(e, settings)) {
    Free(e);
    return nullptr;
  }
  return e;
}

int32_t QuartzWrite(QuartzEncoder* e, const void* pcm, int32_t bytes) {
  if (!e) return SetError(nullptr, "no encoder");
  // After a failure each further write reports the first reason again, even if another handle has
  // failed on this thread since.
  if (!e->error.empty()) return SetError(e, e->error);
  if (bytes < 0 || (bytes > 0 && !pcm)) return SetError(e, "no PCM was given");
  // With 4-byte frames, 10 bytes count as 2 frames and the last 2 bytes are dropped, not kept for
  // the next call.
  const int frames = bytes / e->in_frame_bytes;
  if (frames == 0) return 1;
  if (!Convert(e, static_cast<const uint8_t*>(pcm), frames)) return 0;
  // Only full encoder frames are encoded here; the rest waits in the FIFO for the next block or
  // for QuartzClose.
  return EncodeFifo(e, false) ? 1 : 0;
}

int32_t QuartzClose(QuartzEncoder* e) {
  if (!e) return SetError(nullptr, "no encoder");
  bool ok = e->error.empty() && e->header_written;
  // The order follows the data: the resampler's tail goes into the FIFO, the FIFO is emptied into
  // the encoder, and the null frame then flushes the encoder. All packets must be written before
  // the trailer.
  if (ok) ok = Convert(e, nullptr, 0) && EncodeFifo(e, true) && Encode(e, nullptr);
  if (ok) {
    int r = av_write_trailer(e->muxer);
    if (r < 0 || e->muxer->pb->error < 0) {
      ok = SetError(e, Why(e, "cannot write", r < 0 ? r : e->muxer->pb->error));
    }
  }
  if (e->muxer && e->muxer->pb) {
    avio_flush(e->muxer->pb);
    if (ok && e->muxer->pb->error < 0)
      ok = SetError(e, Why(e, "cannot write", e->muxer->pb->error));
    // Closing can still reveal a write error, so its result counts too. It also nulls the pointer,
    // which keeps Free from closing the file a second time.
    if (avio_closep(&e->muxer->pb) < 0 && ok) ok = SetError(e, "cannot close " + e->path);
  }
  // Puts the handle's first reason back into the thread's text, which may hold a newer one or
  // belong to a thread that did not see the failure.
  if (!ok && !e->error.empty()) t_error = e->error;
  Free(e);
  return ok ? 1 : 0;
}

void QuartzFree(QuartzEncoder* e) {
  // No flush and no trailer: what was already written stays on disk as an incomplete file, and
  // removing it is left to the caller.
  Free(e);
}

const char* QuartzLastError(void) {
  // The pointer is good until the next failure on this thread replaces the text. A successful call
  // does not clear it, so it means something only after a failure.
  return t_error.c_str();
}

}  // extern "C"
