// The RealAudio encoder: PCM in any of the server's formats is resampled to 8000 Hz mono, cut into
// the 160-sample frames of the 14.4K coder and muxed into a RealMedia file. The muxer leaves the
// file's duration fields at zero, so they are filled in once the file is closed.
#include "schist/schist.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pellmill/av/audio_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// Everything one handle owns. The pointers start as null so that Free can take an encoder whose
// Setup stopped halfway.
struct SchistEncoder {
  AVFormatContext* muxer = nullptr;
  AVCodecContext* coder = nullptr;
  AVStream* stream = nullptr;
  SwrContext* resampler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::string path;
  // Bytes of one input sample across all channels, taken from block_align: 4 for 16-bit stereo.
  uint32_t in_frame_bytes = 0;
  // Samples at 8000 Hz waiting for a whole coder frame; grows only when a block needs more.
  std::vector<int16_t> pending;
  // Valid samples at the front of pending; the vector's own size is only the room available.
  size_t pending_count = 0;
  int64_t samples = 0;  // handed to the coder, padding excluded
  // Counts in 1/8000 second and moves by whole coder frames, so unlike samples it includes the
  // padding.
  int64_t next_pts = 0;
  bool header_written = false;
  // The first failure of this handle. Once set, SchistWrite refuses further PCM and SchistClose
  // skips the encoding.
  std::string error;
};

namespace {

constexpr int kOutRate = 8000;

thread_local std::string t_error;

// Always returns false, so a caller can report and fail in one statement; the int32_t exports turn
// that into 0. The thread's text is the latest failure, the handle's text stays the first. Pass
// null for e when no handle exists yet.
bool SetError(SchistEncoder* e, std::string why) {
  t_error = why;
  if (e && e->error.empty()) e->error = std::move(why);
  return false;
}

void Free(SchistEncoder* e) {
  if (!e) return;
  if (e->muxer) {
    // avformat_free_context does not close the file, so it is closed first. After SchistClose pb
    // is already null here.
    if (e->muxer->pb) avio_closep(&e->muxer->pb);
    avformat_free_context(e->muxer);
  }
  avcodec_free_context(&e->coder);
  swr_free(&e->resampler);
  av_frame_free(&e->frame);
  av_packet_free(&e->packet);
  delete e;
}

// Sends one frame and muxes every packet the coder has ready. A null frame starts the drain: the
// coder then gives up what it still holds and ends with AVERROR_EOF. EAGAIN only means that it
// wants more input.
bool WriteFrame(SchistEncoder* e, AVFrame* frame) {
  int r = avcodec_send_frame(e->coder, frame);
  if (r < 0)
    return SetError(e, "the RealAudio coder refused a frame: " + pellmill::av::ErrorText(r));
  for (;;) {
    r = avcodec_receive_packet(e->coder, e->packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return SetError(e, "the RealAudio coder failed: " + pellmill::av::ErrorText(r));
    // Writing the header may change the stream's time base, so the coder's 1/8000 units are
    // converted: with a base of 1/1000, a pts of 160 becomes 20.
    av_packet_rescale_ts(e->packet, e->coder->time_base, e->stream->time_base);
    e->packet->stream_index = e->stream->index;
    r = av_write_frame(e->muxer, e->packet);
    av_packet_unref(e->packet);
    // Output is buffered, so a disk error can appear in pb->error although the muxer call itself
    // succeeded.
    if (r < 0 || e->muxer->pb->error < 0) {
      return SetError(e, "cannot write " + e->path + ": " +
                             pellmill::av::ErrorText(r < 0 ? r : e->muxer->pb->error));
    }
  }
}

// Encodes every whole frame of the pending samples and keeps the rest.
bool EncodePending(SchistEncoder* e, bool pad_last) {
  // With 400 samples pending and frames of 160, two frames are encoded and 80 samples stay. With
  // pad_last a third frame carries those 80 and 80 zeros, so pad_last belongs only at the end of
  // the stream.
  const size_t n = static_cast<size_t>(e->coder->frame_size);
  size_t used = 0;
  while (e->pending_count - used >= n || (pad_last && e->pending_count > used)) {
    // The coder may still hold a reference to the buffer of the previous frame; this gives the
    // frame a buffer of its own before it is overwritten.
    int r = av_frame_make_writable(e->frame);
    if (r < 0) return SetError(e, "out of memory");
    const size_t take = std::min(n, e->pending_count - used);
    auto* out = reinterpret_cast<int16_t*>(e->frame->data[0]);
    std::memcpy(out, e->pending.data() + used, take * sizeof(int16_t));
    std::memset(out + take, 0, (n - take) * sizeof(int16_t));
    e->frame->pts = e->next_pts;
    e->next_pts += static_cast<int64_t>(n);
    used += take;
    if (!WriteFrame(e, e->frame)) return false;
  }
  // The rest may overlap its new place at the front, hence memmove.
  std::memmove(e->pending.data(), e->pending.data() + used,
               (e->pending_count - used) * sizeof(int16_t));
  e->pending_count -= used;
  return true;
}

// Appends the converted samples to pending. A null input with 0 samples flushes what the resampler
// has held back.
bool Resample(SchistEncoder* e, const uint8_t* in, int in_samples) {
  // An upper bound that includes samples delayed inside the resampler; swr_convert may deliver
  // fewer, so only got is counted.
  const int room = swr_get_out_samples(e->resampler, in_samples);
  if (room < 0) return SetError(e, "the resampler failed");
  if (e->pending.size() < e->pending_count + static_cast<size_t>(room)) {
    e->pending.resize(e->pending_count + static_cast<size_t>(room));
  }
  // Taken after the resize, which may move the storage.
  auto* out = reinterpret_cast<uint8_t*>(e->pending.data() + e->pending_count);
  const uint8_t** in_planes = in ? &in : nullptr;
  int got = swr_convert(e->resampler, &out, room, in_planes, in_samples);
  if (got < 0) return SetError(e, "the resampler failed: " + pellmill::av::ErrorText(got));
  e->pending_count += static_cast<size_t>(got);
  e->samples += got;
  return true;
}

// Runs before a handle exists, so its errors go to the thread's text alone.
bool CheckFormat(const SchistFormat* f) {
  if (!f) return SetError(nullptr, "no PCM format was given");
  if (f->format_tag != 1 || (f->channels != 1 && f->channels != 2) ||
      (f->bits_per_sample != 8 && f->bits_per_sample != 16) || f->sample_rate == 0 ||
      f->sample_rate > 384000) {
    return SetError(nullptr, "the RealAudio encoder cannot take " + std::to_string(f->sample_rate) +
                                 " Hz, " + std::to_string(f->channels) + " channels, " +
                                 std::to_string(f->bits_per_sample) + " bits");
  }
  // For 44100 Hz, 16-bit stereo, align is 4 and bytes per second must be 176400. The rate limit
  // above keeps the product far below 32 bits.
  const uint32_t align = f->channels * (f->bits_per_sample / 8u);
  if (f->block_align != align || f->bytes_per_second != f->sample_rate * align) {
    return SetError(nullptr, "the PCM format's block align or bytes per second do not match it");
  }
  return true;
}

// A text that is absent or only blanks is no metadata.
void SetText(AVDictionary** dict, const char* key, const char* text) {
  if (!text) return;
  // An empty text passes this test too, as both lengths are 0. Only spaces count as blanks.
  if (std::strspn(text, " ") == std::strlen(text)) return;
  av_dict_set(dict, key, text, 0);
}

// Builds coder, frame, resampler and stream before it creates the file, so a failure in those
// leaves an existing file at the path untouched. On false the caller frees whatever was made.
bool Setup(SchistEncoder* e, const SchistSettings* s) {
  const SchistFormat* f = s->format;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_RA_144);
  if (!codec) return SetError(e, "this FFmpeg has no RealAudio 14.4K encoder");
  int r = avformat_alloc_output_context2(&e->muxer, nullptr, "rm", e->path.c_str());
  if (r < 0 || !e->muxer) return SetError(e, "this FFmpeg has no RealMedia muxer");
  e->coder = avcodec_alloc_context3(codec);
  e->frame = av_frame_alloc();
  e->packet = av_packet_alloc();
  if (!e->coder || !e->frame || !e->packet) return SetError(e, "out of memory");
  e->coder->sample_rate = kOutRate;
  e->coder->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&e->coder->ch_layout, 1);
  e->coder->time_base = AVRational{1, kOutRate};
  if (e->muxer->oformat->flags & AVFMT_GLOBALHEADER) e->coder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  r = avcodec_open2(e->coder, codec, nullptr);
  if (r < 0) return SetError(e, "the RealAudio coder cannot start: " + pellmill::av::ErrorText(r));

  e->frame->format = AV_SAMPLE_FMT_S16;
  // frame_size is known only after avcodec_open2.
  e->frame->nb_samples = e->coder->frame_size;
  e->frame->sample_rate = kOutRate;
  av_channel_layout_default(&e->frame->ch_layout, 1);
  if (av_frame_get_buffer(e->frame, 0) < 0) return SetError(e, "out of memory");

  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, f->channels);
  av_channel_layout_default(&out_layout, 1);
  r = swr_alloc_set_opts2(&e->resampler, &out_layout, AV_SAMPLE_FMT_S16, kOutRate, &in_layout,
                          f->bits_per_sample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16,
                          static_cast<int>(f->sample_rate), 0, nullptr);
  if (r < 0 || swr_init(e->resampler) < 0) return SetError(e, "the resampler cannot start");
  e->in_frame_bytes = f->block_align;

  e->stream = avformat_new_stream(e->muxer, nullptr);
  if (!e->stream) return SetError(e, "out of memory");
  // Copied from the opened coder, so the stream gets the parameters it really uses; the header
  // written below depends on them.
  avcodec_parameters_from_context(e->stream->codecpar, e->coder);
  e->stream->time_base = e->coder->time_base;
  SetText(&e->muxer->metadata, "title", s->title);
  SetText(&e->muxer->metadata, "author", s->author);
  SetText(&e->muxer->metadata, "copyright", s->copyright);
  SetText(&e->muxer->metadata, "comment", s->description);

  // "file:" keeps a name with a colon from being taken for another protocol.
  r = avio_open(&e->muxer->pb, ("file:" + e->path).c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return SetError(e, "cannot create " + e->path + ": " + pellmill::av::ErrorText(r));
  r = avformat_write_header(e->muxer, nullptr);
  if (r < 0 || e->muxer->pb->error < 0) {
    return SetError(e, "cannot write " + e->path + ": " +
                           pellmill::av::ErrorText(r < 0 ? r : e->muxer->pb->error));
  }
  e->header_written = true;
  return true;
}

// RealMedia numbers are big-endian: the bytes 00 00 00 32 give 50.
uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Writes the duration (milliseconds) into the file header (PROP) and the stream header (MDPR).
bool PatchDuration(const std::string& path, uint32_t ms) {
  // Opened for update, so the file is changed in place and not truncated.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = true;
  long offset = 0;
  unsigned char head[10];
  for (int chunks = 0; chunks < 16; ++chunks) {
    if (std::fseek(f, offset, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, f) != sizeof head)
      break;
    // The size counts the chunk's own 10 bytes of id, size and version. A smaller value would
    // barely move the walk, or not at all.
    const uint32_t size = Be32(head + 4);
    if (size < 10) break;
    // PROP: version, then five 32-bit fields before the duration; MDPR: version, stream number,
    // then six 32-bit fields before it.
    long field = -1;
    // A PROP chunk at offset 18 has its duration at 18 + 10 + 20 = 48.
    if (std::memcmp(head, "PROP", 4) == 0) field = offset + 10 + 5 * 4;
    if (std::memcmp(head, "MDPR", 4) == 0) field = offset + 12 + 6 * 4;
    // The headers end here; audio packets follow.
    if (std::memcmp(head, "DATA", 4) == 0) break;
    // The four bytes must lie within the chunk, or the write would run into the next one.
    if (field >= 0 && static_cast<uint32_t>(field - offset) + 4 <= size) {
      const unsigned char be[4] = {
          static_cast<unsigned char>(ms >> 24), static_cast<unsigned char>(ms >> 16),
          static_cast<unsigned char>(ms >> 8), static_cast<unsigned char>(ms)};
      ok = ok && std::fseek(f, field, SEEK_SET) == 0 && std::fwrite(be, 1, 4, f) == 4;
    }
    offset += static_cast<long>(size);
  }
  // Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace

extern "C" {

SchistEncoder* SchistOpen(const char* path, const SchistSettings* settings) {
  if (!path || !*path || !settings) {
    SetError(nullptr, "no output path or settings were given");
    return nullptr;
  }
  if (!CheckFormat(settings->format)) return nullptr;
  auto* e = new SchistEncoder;
  // The path is copied and the texts go into the muxer's dictionary, so the caller need not keep
  // path or settings after the return.
  e->path = path;
  if (!Setup(e, settings)) {
    Free(e);
    return nullptr;
  }
  return e;
}

int32_t SchistWrite(SchistEncoder* e, const void* pcm, int32_t bytes) {
  if (!e) return SetError(nullptr, "no RealAudio encoder");
  // Repeats the first failure, because another handle may have replaced this thread's text
  // meanwhile.
  if (!e->error.empty()) return SetError(e, e->error);
  if (bytes < 0 || (bytes > 0 && !pcm)) return SetError(e, "no PCM was given");
  // A trailing part of a frame cannot be placed in time: it is not taken.
  const int frames = static_cast<int>(static_cast<uint32_t>(bytes) / e->in_frame_bytes);
  // Less than one whole frame is a success. With 4-byte frames, 10 bytes give 2 frames and the
  // last 2 bytes are not carried over to the next call.
  if (frames == 0) return 1;
  if (!Resample(e, static_cast<const uint8_t*>(pcm), frames)) return 0;
  return EncodePending(e, false) ? 1 : 0;
}

int32_t SchistClose(SchistEncoder* e) {
  if (!e) return SetError(nullptr, "no RealAudio encoder");
  bool ok = e->error.empty() && e->header_written;
  // The order matters: the resampler's tail must be in pending before the last frame is padded,
  // and that frame must be sent before the coder is drained.
  if (ok) ok = Resample(e, nullptr, 0) && EncodePending(e, true) && WriteFrame(e, nullptr);
  if (ok) {
    int r = av_write_trailer(e->muxer);
    if (r < 0 || e->muxer->pb->error < 0) {
      ok = SetError(e, "cannot write " + e->path + ": " +
                           pellmill::av::ErrorText(r < 0 ? r : e->muxer->pb->error));
    }
  }
  // Done after a failure as well. The file must be closed before PatchDuration opens it again by
  // its path.
  if (e->muxer && e->muxer->pb) {
    avio_flush(e->muxer->pb);
    if (ok && e->muxer->pb->error < 0) ok = SetError(e, "cannot write " + e->path);
    if (avio_closep(&e->muxer->pb) < 0 && ok) ok = SetError(e, "cannot close " + e->path);
  }
  // 12000 samples at 8000 Hz give 1500 ms; the padding is not counted.
  if (ok && !PatchDuration(e->path, static_cast<uint32_t>(e->samples * 1000 / kOutRate))) {
    ok = SetError(e, "cannot complete the header of " + e->path);
  }
  // Gives the caller the handle's first failure, copied before Free destroys it.
  if (!ok && !e->error.empty()) t_error = e->error;
  Free(e);
  return ok ? 1 : 0;
}

// Never null. A success does not clear the text, so it means something only after a failed call;
// the next failure on this thread may invalidate the pointer.
const char* SchistLastError(void) {
  return t_error.c_str();
}

}  // extern "C"
