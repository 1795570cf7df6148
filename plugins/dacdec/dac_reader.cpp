// DAC files for the decoder plug-in, over basalt. The file is held in memory and split at its
// headers: each segment (a header and the rounds up to the next header) is handed to the decoder on
// its own, which gives positions in bytes of the file and lets a jump start at any header.
#include "dac_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "pellmill/plugin.h"

namespace pellmill::dacdec {

namespace {

// Files under six bytes are refused because IndexSegments copies a six-byte header unchecked, and
// files over INT32_MAX because offsets are kept as int32_t. An allocation that throws becomes a
// plain false, and the file is still closed.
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

}  // namespace

DacReader::~DacReader() {
  Release();
}

// Every header of the file repeats the first one's fixed fields except the text size code.
void DacReader::IndexSegments() {
  const std::vector<uint8_t>& f = file;
  uint8_t first[6];
  std::memcpy(first, f.data(), 6);
  segments.assign(1, 0);
  for (size_t i = 1; i + 6 <= f.size(); ++i) {
    // The length counts the starting points that still have six bytes: in a 10-byte file with i at
    // 1 it is 4, so memchr looks at offsets 1 to 4 and p[5] stays inside the file.
    const uint8_t* p = static_cast<const uint8_t*>(std::memchr(&f[i], 0xDA, f.size() - 6 - i + 1));
    if (!p) break;
    i = static_cast<size_t>(p - f.data());
    // 0xF3 masks out bits 2 and 3, the text size code, which may differ between headers.
    if (p[1] == first[1] && p[2] == first[2] && (p[3] & 0xF3) == (first[3] & 0xF3) &&
        p[4] == first[4] && p[5] == first[5])
      segments.push_back(static_cast<int32_t>(i));
  }
}

int32_t DacReader::SegmentEnd(size_t s) const {
  return s + 1 < segments.size() ? segments[s + 1] : static_cast<int32_t>(file.size());
}

void DacReader::Release() {
  DacDestroyDecoder(decoder);
  decoder = nullptr;
  std::vector<uint8_t>().swap(file);
  std::vector<int32_t>().swap(segments);
  open = false;
}

// Puts the decoding state at the start of a segment and throws away PCM not yet read. Passing
// segments.size() parks the reader at the end, where DecodeRound returns false at once.
void DacReader::MoveTo(size_t to) {
  segment = to;
  needHeader = true;
  roundsInSegment = 0;
  dropRound = true;
  ended = to >= segments.size();
  pcmBytes = pcmRead = 0;
}

// Decodes one round into pcm. False at the end of the data.
bool DacReader::DecodeRound() {
  while (!ended) {
    if (needHeader) {
      const int32_t start = segments[segment];
      decoder->ops->SetInput(decoder, file.data() + start, SegmentEnd(segment) - start);
      DacStreamInfo header{};
      if (!decoder->ops->ReadHeader(decoder, &header) || header.channelCount != info.channelCount ||
          header.blockLength != info.blockLength || header.extraChannel != info.extraChannel) {
        // A damaged header ends the data rather than decoding a stream of another shape.
        ended = true;
        return false;
      }
      decoder->ops->ReadText(decoder, nullptr, 0);
      needHeader = false;
    }
    // A false from one channel ends the segment after this round, yet the other channels still get
    // their turn and the round goes on to the output code.
    bool segmentDone = false;
    for (int c = 0; c < rotation; ++c)
      if (!decoder->ops->DecodeBlock(decoder, block[c])) segmentDone = true;
    ++roundsInSegment;
    if (segmentDone) {
      ++segment;
      needHeader = true;
      roundsInSegment = 0;
      if (segment >= segments.size()) ended = true;
    }
    // MoveTo sets this flag, but crossing into the next segment does not: there the overlap
    // carries on and no round is dropped.
    if (dropRound) {
      dropRound = false;
      continue;
    }
    const int h = info.blockLength;
    const int channels = info.channelCount;
    int16_t column[kMaxBlock];
    if (channels <= 2) {
      for (int c = 0; c < channels; ++c) {
        DacClipToPcm16(block[c], column, h);
        for (int i = 0; i < h; ++i) pcm[i * channels + c] = column[i];
      }
    } else {
      // More than two channels: even ones to the left, odd ones to the right.
      for (int i = 0; i < h; ++i) {
        int64_t side[2] = {0, 0};
        for (int c = 0; c < channels; ++c) side[c & 1] += block[c][i];
        for (int s = 0; s < 2; ++s) {
          // With five channels the left side sums 0, 2 and 4, count 3, and the right sums 1 and 3,
          // count 2. Dividing by the count gives the average, and the 64-bit sum has room for it.
          const int64_t count = (channels + 1 - s) / 2;
          const int32_t v = static_cast<int32_t>(side[s] / count);
          DacClipToPcm16(&v, &pcm[i * 2 + s], 1);
        }
      }
    }
    pcmBytes = h * outChannels * 2;
    pcmRead = 0;
    return true;
  }
  return false;
}

// An estimate from the rounds decoded, not the PCM read: 5 rounds into a segment of 3200 bytes
// give 3200 * 5 / 16 = 1000 past its header. The cap at length - 1 keeps a segment with more
// rounds from reaching into the next.
int32_t DacReader::Position() const {
  if (ended && pcmRead >= pcmBytes) return static_cast<int32_t>(file.size());
  const int32_t start = segments[std::min(segment, segments.size() - 1)];
  const int32_t length = SegmentEnd(segment) - start;
  const int64_t inside = static_cast<int64_t>(length) * roundsInSegment / kSegmentRounds;
  return start + static_cast<int32_t>(std::min<int64_t>(inside, std::max(length - 1, 0)));
}

bool DacReader::Open(const char* path) {
  if (open) Release();
  if (!path || !ReadFile(path, file)) {
    Release();
    return false;
  }
  decoder = DacCreateDecoder();
  if (!decoder) {
    Release();
    return false;
  }
  decoder->ops->SetInput(decoder, file.data(), static_cast<int32_t>(file.size()));
  if (!decoder->ops->ReadHeader(decoder, &info) || info.channelCount < 1) {
    Release();
    return false;
  }
  rotation = info.channelCount + info.extraChannel;
  outChannels = info.channelCount == 1 ? 1 : 2;
  IndexSegments();
  // ReadHeader above ran on the whole file to fill info; from here DecodeRound sets the input
  // again, one segment at a time.
  MoveTo(0);
  open = true;
  return true;
}

int32_t DacReader::Seek(int32_t offset, int32_t origin) {
  if (!open) return -1;
  const int64_t length = static_cast<int64_t>(file.size());
  // Offset 0 from the end or the current position is a question: nothing moves and the decoded PCM
  // is kept.
  if (origin == PLUGIN_SEEK_END && offset == 0) return static_cast<int32_t>(length);
  if (origin == PLUGIN_SEEK_CUR && offset == 0) return Position();
  int64_t target = offset;
  if (origin == PLUGIN_SEEK_CUR)
    target += Position();
  else if (origin == PLUGIN_SEEK_END)
    target += length;
  if (target >= length) {
    MoveTo(segments.size());
    return static_cast<int32_t>(length);
  }
  target = std::max<int64_t>(target, 0);
  // upper_bound finds the first header past the target, and the one before it is used. Headers at
  // 0, 4000 and 8000 with a target of 5000 give segment 1 and return 4000. The header at 0 and the
  // clamp keep the index from going below zero.
  const auto it = std::upper_bound(segments.begin(), segments.end(), target);
  MoveTo(static_cast<size_t>(it - segments.begin()) - 1);
  return segments[segment];
}

int32_t DacReader::Read(void* buffer, int32_t capacity) {
  if (!open || !buffer) return 0;
  const int frame = outChannels * 2;
  // Rounds down to whole frames: 4099 bytes in stereo become 4096. PCM left over from a round
  // waits for the next call.
  const int32_t want = capacity / frame * frame;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < want) {
    if (pcmRead >= pcmBytes && !DecodeRound()) break;
    const int32_t n = std::min(want - done, static_cast<int32_t>(pcmBytes - pcmRead));
    std::memcpy(out + done, reinterpret_cast<const uint8_t*>(pcm) + pcmRead,
                static_cast<size_t>(n));
    pcmRead += n;
    done += n;
  }
  return done;
}

int32_t DacReader::GetInfo(int32_t question) const {
  if (!open) return 0;
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return info.sampleRate;
    case PLUGIN_INFO_CHANNELS:
      // What Read delivers, not what the file holds: five channels are reported as two.
      return outChannels;
    case PLUGIN_INFO_BITS:
      return 16;
    case PLUGIN_INFO_BIT_RATE:
      return info.nominalBitRate;
    default:
      return 0;
  }
}

}  // namespace pellmill::dacdec
