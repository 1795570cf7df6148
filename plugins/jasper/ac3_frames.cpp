#include "ac3_frames.h"

#include <cstring>

namespace pellmill::jasper {

namespace {

// Nominal bit rates of the frame-size codes 0-37 (two codes per rate), kbps.
constexpr int32_t kBitRate[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int32_t kSampleRate[4] = {48000, 44100, 32000, 0};
// Full-bandwidth channels by audio coding mode: 1+1, 1/0, 2/0, 3/0, 2/1, 3/1, 2/2, 3/2.
constexpr int32_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int32_t kModeCode[8] = {0, 3, 4, 5, 6, 7, 8, 9};

}  // namespace

int32_t Ac3FrameBytes(uint8_t codes) {
  const int fscod = codes >> 6;
  const int frmsizecod = codes & 0x3F;
  if (fscod == 3 || frmsizecod > 37) return 0;
  const int32_t kbps = kBitRate[frmsizecod >> 1];
  // Words of 16 bits: 1536 samples at the rate; 44.1 kHz frames take one more word on odd codes.
  int32_t words = 0;
  if (fscod == 0) words = kbps * 2;
  if (fscod == 2) words = kbps * 3;
  if (fscod == 1) words = kbps * 1536000 / 705600 + (frmsizecod & 1);
  return words * 2;
}

int32_t Ac3ChannelModeCode(int32_t acmod) {
  return kModeCode[acmod & 7];
}

bool ParseAc3Header(const uint8_t* f, int32_t bytes, Ac3Header* h) {
  if (bytes < 8 || f[0] != 0x0B || f[1] != 0x77) return false;
  const int32_t length = Ac3FrameBytes(f[4]);
  // bsid above 10 is Enhanced AC-3, whose header differs.
  if (length == 0 || (f[5] >> 3) > 10) return false;
  h->frameBytes = length;
  h->sampleRate = kSampleRate[f[4] >> 6];
  h->bitRate = kBitRate[(f[4] & 0x3F) >> 1];
  h->acmod = f[6] >> 5;
  h->channels = kChannels[h->acmod];
  int bit = 3;
  if ((h->acmod & 1) && h->acmod != 1) bit += 2;  // centre mix level
  if (h->acmod & 4) bit += 2;                     // surround mix level
  if (h->acmod == 2) bit += 2;                    // Dolby surround mode
  h->lfe = (f[6 + bit / 8] >> (7 - bit % 8)) & 1;
  return true;
}

void Ac3Framer::Reset(ByteSource* source) {
  source_ = source;
  pos_ = end_ = 0;
  ended_ = false;
  resync_ = true;
}

int32_t Ac3Framer::Ensure(int32_t n) {
  while (end_ - pos_ < n && !ended_ && source_) {
    if (pos_ > 0) {
      std::memmove(buf_, buf_ + pos_, static_cast<size_t>(end_ - pos_));
      end_ -= pos_;
      pos_ = 0;
    }
    const int32_t room = static_cast<int32_t>(sizeof buf_) - end_;
    const int32_t want = room < 4096 ? room : 4096;
    const int32_t got = want > 0 ? source_->Pull(buf_ + end_, want) : 0;
    if (got <= 0) {
      ended_ = true;
      break;
    }
    end_ += got;
  }
  return end_ - pos_;
}

bool Ac3Framer::Next(uint8_t* frame, Ac3Header* header) {
  for (;;) {
    if (Ensure(8) < 8) {
      pos_ = end_;
      return false;
    }
    const uint8_t* p = buf_ + pos_;
    Ac3Header h;
    if (!ParseAc3Header(p, end_ - pos_, &h)) {
      // Not at a frame: look for the next sync word in what is buffered.
      resync_ = true;
      int32_t i = 1;
      while (i + 1 < end_ - pos_ && !(p[i] == 0x0B && p[i + 1] == 0x77)) ++i;
      pos_ += i;
      continue;
    }
    if (resync_) {
      // The second sync word lies one frame later; the input may end right there.
      const int32_t have = Ensure(h.frameBytes + 2);
      p = buf_ + pos_;
      const bool confirmed =
          have == h.frameBytes ||
          (have >= h.frameBytes + 2 && p[h.frameBytes] == 0x0B && p[h.frameBytes + 1] == 0x77);
      if (!confirmed) {
        pos_ += 2 <= have ? 2 : have;
        continue;
      }
      resync_ = false;
    }
    if (Ensure(h.frameBytes) < h.frameBytes) {
      pos_ = end_;  // cut off by the end
      return false;
    }
    std::memcpy(frame, buf_ + pos_, static_cast<size_t>(h.frameBytes));
    pos_ += h.frameBytes;
    *header = h;
    return true;
  }
}

}  // namespace pellmill::jasper
