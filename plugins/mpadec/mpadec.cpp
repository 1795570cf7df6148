// MPEG audio decoder plug-in (mp1, mp2, mp3, mpa) over the garnet library.
//
// The file is streamed through a decoder whose ReadInput reads the audio part of the file (tags
// at either end excluded). Positions are bytes of the input file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "garnet/garnet.h"
#include "mpeg_scan.h"
#include "pellmill/plugin.h"

namespace {

using mpadec::FrameInfo;

class FileDecoder : public MpegAudioDecoder {
 public:
  FILE* file = nullptr;
  int64_t readPos = 0;  // file offset of the next byte handed to the decoder
  int64_t end = 0;      // end of the audio part

  int32_t ReadInput(void* buffer, int32_t length) override {
    if (!file || readPos >= end || length <= 0) return 0;
    const int64_t left = end - readPos;
    const size_t want = static_cast<size_t>(length < left ? length : left);
    const size_t got = fread(buffer, 1, want, file);
    readPos += static_cast<int64_t>(got);
    if (got < want) end = readPos;  // read error or the file shrank: no more input
    return static_cast<int32_t>(got);
  }
};

struct State {
  FILE* file = nullptr;
  FileDecoder* decoder = nullptr;
  int64_t length = 0;
  mpadec::AudioSpan span{0, 0};
  FrameInfo first{};
  int64_t firstFrame = 0;  // where decoding starts: the first frame that carries sound
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bitRate = 0;
  // Decoded PCM not yet delivered.
  int16_t frame[GARNET_MAX_FRAME_BYTES];
  int16_t converted[GARNET_MAX_FRAME_BYTES];
  const uint8_t* pending = nullptr;
  int32_t pendingBytes = 0;
};

State g;

void CloseFile() {
  if (g.decoder) {
    g.decoder->CloseStream();
    delete g.decoder;
    g.decoder = nullptr;
  }
  if (g.file) fclose(g.file);
  g.file = nullptr;
  g.pending = nullptr;
  g.pendingBytes = 0;
}

// Restarts decoding at file offset `pos` (a frame start): the decoder forgets the stream, so a
// layer III reservoir fills again before samples come.
void StartAt(int64_t pos) {
  g.decoder->ResetStream();
  g.decoder->readPos = pos;
  g.decoder->end = g.span.end;
  fseeko(g.file, static_cast<off_t>(pos), SEEK_SET);
  g.pending = nullptr;
  g.pendingBytes = 0;
}

int32_t ClampPos(int64_t v) {
  return static_cast<int32_t>(v < 0 ? 0 : (v > 0x7FFFFFFF ? 0x7FFFFFFF : v));
}

int32_t Open(const void* arg) {
  CloseFile();
  const char* path = static_cast<const char*>(arg);
  if (!path) return 0;
  // Only regular files: opening a FIFO given the name of a song would wait for a writer forever.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  g.file = fopen(path, "rb");
  if (!g.file) return 0;
  setvbuf(g.file, nullptr, _IOFBF, 1 << 16);
  if (fseeko(g.file, 0, SEEK_END) != 0) {
    CloseFile();
    return 0;
  }
  g.length = ftello(g.file);
  g.span = mpadec::FindAudioSpan(g.file, g.length);
  g.firstFrame = mpadec::FindFrame(g.file, g.span.start, g.span.end, nullptr, &g.first);
  if (g.firstFrame < 0) {
    CloseFile();
    return 0;
  }
  g.sampleRate = g.first.sampleRate;
  g.channels = g.first.channels;
  g.bitRate = mpadec::AverageBitRate(g.file, g.firstFrame, g.span.end, g.first);
  // An encoder's Xing/Info/VBRI frame holds no sound; decoding it would add a frame of silence.
  if (g.first.length > 0 && mpadec::IsInfoFrame(g.file, g.firstFrame, g.first))
    g.firstFrame += g.first.length;

  // One decoder per open file.
  g.decoder = new (std::nothrow) FileDecoder;
  if (!g.decoder) {
    CloseFile();
    return 0;
  }
  g.decoder->file = g.file;
  g.decoder->Restart();
  StartAt(g.firstFrame);
  return 1;
}

int32_t Seek(int32_t offset, int32_t origin) {
  if (!g.file) return -1;
  if (origin == PLUGIN_SEEK_END) return ClampPos(g.length);
  int64_t target;
  if (origin == PLUGIN_SEEK_CUR) {
    if (offset == 0) return ClampPos(g.decoder->readPos);
    target = g.decoder->readPos + offset;
  } else {
    target = offset;
  }
  if (target <= g.firstFrame) {
    StartAt(g.firstFrame);
    return ClampPos(g.firstFrame);
  }
  // Land on the next frame of the same stream; past the last one, the end.
  const int64_t at = mpadec::FindFrame(g.file, target, g.span.end, &g.first, nullptr);
  const int64_t pos = at < 0 ? g.span.end : at;
  StartAt(pos);
  return ClampPos(pos);
}

void Start() {}

// Decodes the next frame that matches the format announced by GetInfo and leaves its PCM in
// g.pending. Frames at another sample rate are dropped; a change between one and two channels is
// converted, so that Read always delivers what GetInfo describes.
bool NextFrame() {
  for (;;) {
    const int32_t bytes = g.decoder->Decode(g.frame);
    if (bytes <= 0) return false;
    int32_t rate = 0, stereo = 0;
    g.decoder->GetStreamInfo(&rate, &stereo, nullptr);
    if (rate != g.sampleRate) continue;
    const int32_t have = stereo ? 2 : 1;
    const int32_t values = bytes / 2;
    if (have == g.channels) {
      g.pending = reinterpret_cast<const uint8_t*>(g.frame);
      g.pendingBytes = bytes;
    } else if (have == 1) {
      for (int32_t i = 0; i < values; ++i) g.converted[2 * i] = g.converted[2 * i + 1] = g.frame[i];
      g.pending = reinterpret_cast<const uint8_t*>(g.converted);
      g.pendingBytes = bytes * 2;
    } else {
      for (int32_t i = 0; i < values / 2; ++i)
        g.converted[i] = static_cast<int16_t>((g.frame[2 * i] + g.frame[2 * i + 1]) / 2);
      g.pending = reinterpret_cast<const uint8_t*>(g.converted);
      g.pendingBytes = bytes / 2;
    }
    return true;
  }
}

int32_t Read(void* buffer, int32_t capacity) {
  if (!g.file || !buffer || capacity <= 0) return 0;
  // Bytes, not samples: a capacity that splits a sample leaves the rest for the next call.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < capacity) {
    if (g.pendingBytes == 0 && !NextFrame()) break;
    const int32_t n = g.pendingBytes < capacity - done ? g.pendingBytes : capacity - done;
    std::memcpy(out + done, g.pending, static_cast<size_t>(n));
    g.pending += n;
    g.pendingBytes -= n;
    done += n;
  }
  return done;
}

void Stop() {}

void Close() {
  CloseFile();
}

int32_t GetInfo(int32_t question) {
  if (!g.file) return 0;
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return g.sampleRate;
    case PLUGIN_INFO_CHANNELS:
      return g.channels;
    case PLUGIN_INFO_BITS:
      return 16;
    case PLUGIN_INFO_BIT_RATE:
      return g.bitRate;
    default:
      return 0;
  }
}

int32_t Command(int32_t, intptr_t) {
  return 0;
}

const PluginDescriptor kDescriptor = {
    sizeof(PluginDescriptor),
    "MPEG Audio Decoder",
    "MPEG Audio(*.mp1;*.mp2;*.mp3;*.mpa)@*.mp1;*.mp2;*.mp3;*.mpa#",
    // Read fills whatever capacity it is given, so the host may read in large pieces.
    PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE,
    Open,
    Seek,
    Start,
    Read,
    nullptr,
    nullptr,
    Stop,
    Close,
    GetInfo,
    Command,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
