#include "mpeg_scan.h"

#include <cstring>
#include <vector>

namespace mpadec {
namespace {

const int16_t kBitRate[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
const int32_t kSampleRate[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

bool ReadAt(FILE* f, int64_t pos, void* buf, size_t n) {
  if (pos < 0 || fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  return fread(buf, 1, n, f) == n;
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t Le32(const uint8_t* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// A bit rate from untrusted counts, kept in the range the contract's 32-bit answer can carry.
int32_t ClampRate(double bitsPerSecond) {
  if (!(bitsPerSecond > 0)) return 0;
  return bitsPerSecond >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(bitsPerSecond + 0.5);
}

bool SameStream(const FrameInfo& a, const FrameInfo& b) {
  return a.id == b.id && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

}  // namespace

bool ParseHeader(const uint8_t* p, FrameInfo* out) {
  if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
  const int32_t id = (p[1] >> 3) & 1;
  const int32_t layerBits = (p[1] >> 1) & 3;
  const int32_t brIndex = p[2] >> 4;
  const int32_t srIndex = (p[2] >> 2) & 3;
  if (layerBits == 0 || brIndex == 15 || srIndex == 3) return false;
  FrameInfo fi;
  fi.id = id;
  fi.layer = 4 - layerBits;
  fi.bitrate = kBitRate[id][fi.layer - 1][brIndex];
  fi.sampleRate = kSampleRate[id][srIndex];
  fi.channels = ((p[3] >> 6) & 3) == 3 ? 1 : 2;
  const int32_t pad = (p[2] >> 1) & 1;
  if (fi.layer == 1) {
    fi.samples = 384;
    fi.length = fi.bitrate ? (12000 * fi.bitrate / fi.sampleRate + pad) * 4 : 0;
  } else if (fi.layer == 2 || id == 1) {
    fi.samples = 1152;
    fi.length = fi.bitrate ? 144000 * fi.bitrate / fi.sampleRate + pad : 0;
  } else {
    fi.samples = 576;
    fi.length = fi.bitrate ? 72000 * fi.bitrate / fi.sampleRate + pad : 0;
  }
  *out = fi;
  return true;
}

AudioSpan FindAudioSpan(FILE* f, int64_t fileLength) {
  AudioSpan span{0, fileLength};
  uint8_t h[10];
  // ID3v2 tags, possibly several in a row.
  while (span.start + 10 <= span.end && ReadAt(f, span.start, h, 10) &&
         std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF && h[4] != 0xFF &&
         ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
    const int64_t size =
        (int64_t(h[6]) << 21) | (int64_t(h[7]) << 14) | (int64_t(h[8]) << 7) | h[9];
    span.start += 10 + size + ((h[5] & 0x10) ? 10 : 0);
  }
  if (span.start > span.end) span.start = span.end;
  // ID3v1 at the very end, then an APE tag before it (or at the end).
  uint8_t t[32];
  if (span.end - span.start >= 128 && ReadAt(f, span.end - 128, t, 3) &&
      std::memcmp(t, "TAG", 3) == 0)
    span.end -= 128;
  if (span.end - span.start >= 32 && ReadAt(f, span.end - 32, t, 32) &&
      std::memcmp(t, "APETAGEX", 8) == 0) {
    int64_t size = Le32(t + 12);
    if (Le32(t + 20) & 0x80000000u) size += 32;  // a header precedes the items
    if (size >= 32 && size <= span.end - span.start) span.end -= size;
  }
  return span;
}

int64_t FindFrame(FILE* f, int64_t from, int64_t end, const FrameInfo* like, FrameInfo* found) {
  uint8_t buf[4096 + 4];
  int64_t pos = from < 0 ? 0 : from;
  while (pos + 4 <= end) {
    const int64_t want = end - pos < 4096 + 4 ? end - pos : 4096 + 4;
    if (!ReadAt(f, pos, buf, static_cast<size_t>(want))) return -1;
    const int32_t limit = static_cast<int32_t>(want) - 3;
    for (int32_t i = 0; i < limit; ++i) {
      FrameInfo fi;
      if (buf[i] != 0xFF || !ParseHeader(buf + i, &fi)) continue;
      if (like && !SameStream(fi, *like)) continue;
      const int64_t at = pos + i;
      // Confirm with the next header where the length tells where it is; a free-format frame or
      // the last frame of the file stands on its own.
      if (fi.length > 0 && at + fi.length + 4 <= end) {
        uint8_t n[4];
        FrameInfo next;
        if (!ReadAt(f, at + fi.length, n, 4) || !ParseHeader(n, &next) || !SameStream(fi, next))
          continue;
      }
      if (found) *found = fi;
      return at;
    }
    pos += limit;
  }
  return -1;
}

bool IsInfoFrame(FILE* f, int64_t first, const FrameInfo& info) {
  if (info.layer != 3) return false;
  uint8_t b[4];
  const int32_t side = info.id ? (info.channels == 1 ? 17 : 32) : (info.channels == 1 ? 9 : 17);
  if (ReadAt(f, first + 4 + side, b, 4) &&
      (std::memcmp(b, "Xing", 4) == 0 || std::memcmp(b, "Info", 4) == 0))
    return true;
  return ReadAt(f, first + 36, b, 4) && std::memcmp(b, "VBRI", 4) == 0;
}

int32_t AverageBitRate(FILE* f, int64_t first, int64_t end, const FrameInfo& info) {
  // Xing/Info: after the side information of the first frame.
  uint8_t b[64];
  const int32_t side = info.id ? (info.channels == 1 ? 17 : 32) : (info.channels == 1 ? 9 : 17);
  // "Xing" (variable bit rate) and "Info" (constant) headers count the stream's frames and bytes.
  // The frame that carries an "Info" header may have a bit rate of its own (encoders pick the
  // smallest that holds the header), so its header never stands for the stream's.
  const bool info_header =
      info.layer == 3 && ReadAt(f, first + 4 + side, b, 16) && std::memcmp(b, "Info", 4) == 0;
  if (info_header && info.length > 0) {
    // Constant bit rate: the first frame of sound after it says the rate exactly.
    uint8_t h[4];
    FrameInfo next;
    if (ReadAt(f, first + info.length, h, 4) && ParseHeader(h, &next) && next.bitrate > 0 &&
        next.id == info.id && next.layer == info.layer)
      return next.bitrate * 1000;
  }
  if (info_header ||
      (info.layer == 3 && ReadAt(f, first + 4 + side, b, 16) && std::memcmp(b, "Xing", 4) == 0)) {
    const uint32_t flags = Be32(b + 4);
    if (flags & 1) {
      const uint32_t frames = Be32(b + 8);
      const uint32_t bytes = (flags & 2) ? Be32(b + 12) : static_cast<uint32_t>(end - first);
      if (frames > 0) {
        const double seconds = double(frames) * info.samples / info.sampleRate;
        return ClampRate(bytes * 8.0 / seconds);
      }
    }
  }
  if (info.layer == 3 && ReadAt(f, first + 36, b, 18) && std::memcmp(b, "VBRI", 4) == 0) {
    const uint32_t bytes = Be32(b + 10), frames = Be32(b + 14);
    if (frames > 0) {
      const double seconds = double(frames) * info.samples / info.sampleRate;
      return ClampRate(bytes * 8.0 / seconds);
    }
  }
  // Walk the frame headers: the mean of the frames' bit rates is the average over time, since
  // every frame lasts the same. Free format has no table rate: estimate from the frame spacing.
  if (info.bitrate == 0) {
    FrameInfo next;
    const int64_t second = FindFrame(f, first + 4, end, &info, &next);
    if (second < 0) return 0;
    const int32_t perFrame = info.layer == 1 ? 48 : (info.layer == 3 && info.id == 0 ? 72 : 144);
    return ClampRate(double(second - first) * info.sampleRate / perFrame);
  }
  // The headers are read through a chunk of the file: a seek and a read per frame made opening
  // a long file cost a system call per frame.
  std::vector<uint8_t> chunk(1 << 16);
  int64_t chunkStart = -1;
  size_t chunkLength = 0;
  auto headerAt = [&](int64_t pos, uint8_t* h) {
    if (chunkStart < 0 || pos < chunkStart || pos + 4 > chunkStart + int64_t(chunkLength)) {
      if (fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
      chunkStart = pos;
      chunkLength = fread(chunk.data(), 1, chunk.size(), f);
      if (chunkLength < 4) return false;
    }
    std::memcpy(h, chunk.data() + (pos - chunkStart), 4);
    return true;
  };
  int64_t pos = first;
  int64_t sum = 0, count = 0;
  FrameInfo fi;
  uint8_t h[4];
  while (pos + 4 <= end && headerAt(pos, h) && ParseHeader(h, &fi) && fi.length > 0 &&
         fi.id == info.id && fi.layer == info.layer) {
    sum += fi.bitrate;
    ++count;
    pos += fi.length;
  }
  if (count == 0) return info.bitrate * 1000;
  return static_cast<int32_t>(sum * 1000 / count);
}

}  // namespace mpadec
