// Decoder plug-in for DAC files over basalt. The file is held in memory and split at its headers:
// each segment (a header and the rounds up to the next header) is handed to the decoder on its
// own, which gives positions in bytes of the file and lets a jump start at any header.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "basalt/basalt.h"
#include "pellmill/plugin.h"

namespace {

constexpr int kMaxRound = 16;       // channels in the rotation
constexpr int kMaxBlock = 256;      // samples per channel per block
constexpr int kSegmentRounds = 16;  // rounds between headers, for positions inside a segment

struct State {
  bool open = false;
  std::vector<uint8_t> file;
  std::vector<int32_t> segments;  // byte offsets of the headers
  DacDecoder* decoder = nullptr;
  DacStreamInfo info{};
  int rotation = 0;  // K: blocks per round
  int outChannels = 0;

  size_t segment = 0;      // segment being decoded
  bool needHeader = true;  // the segment's header has not been read yet
  int roundsInSegment = 0;
  bool dropRound = true;  // the first round after a start or a jump only primes the overlap
  bool ended = false;

  int32_t block[kMaxRound][kMaxBlock] = {};
  int16_t pcm[kMaxBlock * 2] = {};
  int pcmBytes = 0;  // bytes of the current round in pcm
  int pcmRead = 0;
};

State g;

bool ReadFile(const char* path, std::vector<uint8_t>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 6 && size <= INT32_MAX && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    try {
      out.assign(static_cast<size_t>(size), 0);
    } catch (...) {
      ok = false;
    }
  }
  ok = ok && std::fread(out.data(), 1, out.size(), f) == out.size();
  std::fclose(f);
  return ok;
}

// Every header of the file repeats the first one's fixed fields except the text size code.
void IndexSegments() {
  const std::vector<uint8_t>& f = g.file;
  uint8_t first[6];
  std::memcpy(first, f.data(), 6);
  g.segments.assign(1, 0);
  for (size_t i = 1; i + 6 <= f.size(); ++i) {
    const uint8_t* p = static_cast<const uint8_t*>(std::memchr(&f[i], 0xDA, f.size() - 6 - i + 1));
    if (!p) break;
    i = static_cast<size_t>(p - f.data());
    if (p[1] == first[1] && p[2] == first[2] && (p[3] & 0xF3) == (first[3] & 0xF3) &&
        p[4] == first[4] && p[5] == first[5])
      g.segments.push_back(static_cast<int32_t>(i));
  }
}

int32_t SegmentEnd(size_t s) {
  return s + 1 < g.segments.size() ? g.segments[s + 1] : static_cast<int32_t>(g.file.size());
}

void Release() {
  DacDestroyDecoder(g.decoder);
  g.decoder = nullptr;
  std::vector<uint8_t>().swap(g.file);
  std::vector<int32_t>().swap(g.segments);
  g.open = false;
}

void MoveTo(size_t segment) {
  g.segment = segment;
  g.needHeader = true;
  g.roundsInSegment = 0;
  g.dropRound = true;
  g.ended = segment >= g.segments.size();
  g.pcmBytes = g.pcmRead = 0;
}

// Decodes one round into pcm. False at the end of the data.
bool DecodeRound() {
  while (!g.ended) {
    if (g.needHeader) {
      const int32_t start = g.segments[g.segment];
      g.decoder->ops->SetInput(g.decoder, g.file.data() + start, SegmentEnd(g.segment) - start);
      DacStreamInfo info{};
      if (!g.decoder->ops->ReadHeader(g.decoder, &info) ||
          info.channelCount != g.info.channelCount || info.blockLength != g.info.blockLength ||
          info.extraChannel != g.info.extraChannel) {
        // A damaged header ends the data rather than decoding a stream of another shape.
        g.ended = true;
        return false;
      }
      g.decoder->ops->ReadText(g.decoder, nullptr, 0);
      g.needHeader = false;
    }
    bool segmentDone = false;
    for (int c = 0; c < g.rotation; ++c)
      if (!g.decoder->ops->DecodeBlock(g.decoder, g.block[c])) segmentDone = true;
    ++g.roundsInSegment;
    if (segmentDone) {
      ++g.segment;
      g.needHeader = true;
      g.roundsInSegment = 0;
      if (g.segment >= g.segments.size()) g.ended = true;
    }
    if (g.dropRound) {
      g.dropRound = false;
      continue;
    }
    const int h = g.info.blockLength;
    const int channels = g.info.channelCount;
    int16_t column[kMaxBlock];
    if (channels <= 2) {
      for (int c = 0; c < channels; ++c) {
        DacClipToPcm16(g.block[c], column, h);
        for (int i = 0; i < h; ++i) g.pcm[i * channels + c] = column[i];
      }
    } else {
      // More than two channels: even ones to the left, odd ones to the right.
      for (int i = 0; i < h; ++i) {
        int64_t side[2] = {0, 0};
        for (int c = 0; c < channels; ++c) side[c & 1] += g.block[c][i];
        for (int s = 0; s < 2; ++s) {
          const int64_t count = (channels + 1 - s) / 2;
          const int32_t v = static_cast<int32_t>(side[s] / count);
          DacClipToPcm16(&v, &g.pcm[i * 2 + s], 1);
        }
      }
    }
    g.pcmBytes = h * g.outChannels * 2;
    g.pcmRead = 0;
    return true;
  }
  return false;
}

int32_t Position() {
  if (g.ended && g.pcmRead >= g.pcmBytes) return static_cast<int32_t>(g.file.size());
  const int32_t start = g.segments[std::min(g.segment, g.segments.size() - 1)];
  const int32_t length = SegmentEnd(g.segment) - start;
  const int64_t inside = static_cast<int64_t>(length) * g.roundsInSegment / kSegmentRounds;
  return start + static_cast<int32_t>(std::min<int64_t>(inside, std::max(length - 1, 0)));
}

// ---- plug-in operations -----------------------------------------------------------------------

int32_t Open(const void* arg) {
  if (g.open) Release();
  const char* path = static_cast<const char*>(arg);
  if (!path || !ReadFile(path, g.file)) {
    Release();
    return 0;
  }
  g.decoder = DacCreateDecoder();
  if (!g.decoder) {
    Release();
    return 0;
  }
  g.decoder->ops->SetInput(g.decoder, g.file.data(), static_cast<int32_t>(g.file.size()));
  if (!g.decoder->ops->ReadHeader(g.decoder, &g.info) || g.info.channelCount < 1) {
    Release();
    return 0;
  }
  g.rotation = g.info.channelCount + g.info.extraChannel;
  g.outChannels = g.info.channelCount == 1 ? 1 : 2;
  IndexSegments();
  MoveTo(0);
  g.open = true;
  return 1;
}

int32_t Seek(int32_t offset, int32_t origin) {
  if (!g.open) return -1;
  const int64_t length = static_cast<int64_t>(g.file.size());
  if (origin == PLUGIN_SEEK_END && offset == 0) return static_cast<int32_t>(length);
  if (origin == PLUGIN_SEEK_CUR && offset == 0) return Position();
  int64_t target = offset;
  if (origin == PLUGIN_SEEK_CUR)
    target += Position();
  else if (origin == PLUGIN_SEEK_END)
    target += length;
  if (target >= length) {
    MoveTo(g.segments.size());
    return static_cast<int32_t>(length);
  }
  target = std::max<int64_t>(target, 0);
  const auto it = std::upper_bound(g.segments.begin(), g.segments.end(), target);
  MoveTo(static_cast<size_t>(it - g.segments.begin()) - 1);
  return g.segments[g.segment];
}

void Start() {}

int32_t Read(void* buffer, int32_t capacity) {
  if (!g.open || !buffer) return 0;
  const int frame = g.outChannels * 2;
  const int32_t want = capacity / frame * frame;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < want) {
    if (g.pcmRead >= g.pcmBytes && !DecodeRound()) break;
    const int32_t n = std::min(want - done, static_cast<int32_t>(g.pcmBytes - g.pcmRead));
    std::memcpy(out + done, reinterpret_cast<const uint8_t*>(g.pcm) + g.pcmRead,
                static_cast<size_t>(n));
    g.pcmRead += n;
    done += n;
  }
  return done;
}

void Stop() {}

void Close() {
  Release();
}

int32_t GetInfo(int32_t question) {
  if (!g.open) return 0;
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return g.info.sampleRate;
    case PLUGIN_INFO_CHANNELS:
      return g.outChannels;
    case PLUGIN_INFO_BITS:
      return 16;
    case PLUGIN_INFO_BIT_RATE:
      return g.info.nominalBitRate;
    default:
      return 0;
  }
}

const PluginDescriptor kDescriptor = {
    sizeof(PluginDescriptor),
    "DAC Decoder",
    "DAC Files(*.dac)@*.dac#",
    PLUGIN_FLAG_DECODER,
    Open,
    Seek,
    Start,
    Read,
    nullptr,
    nullptr,
    Stop,
    Close,
    GetInfo,
    nullptr,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
