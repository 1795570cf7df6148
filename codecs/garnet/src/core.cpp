/*
 * Turns an MPEG audio byte stream into 16-bit samples, one frame per DecodeFrame call. The bit
 * reader pulls bytes through c.input, FindAndParseHeader fills c.hdr and the values derived from
 * it, and the layer decoders turn the payload into 32 subband values per channel and time slot.
 * Those pass through Slot and Step, which run the synthesis ring of the channel and write at c.out
 * + c.outCount. All of this shares one DecoderCore, so CoreConstruct has to run first, and c.out
 * must point at an output buffer before a frame is decoded, because a decoding reset sets it to
 * null.
 */
#include "core.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstring>
#include <new>

#include "derived.h"
#include "synth.h"
#include "tables.h"

namespace garnet {

// ---------------------------------------------------------------------------------------------
// Life cycle

void CoreClearInput(DecoderCore& c) {
  c.memData = nullptr;
  c.memSize = 0;
  c.memPos = 0;
  c.validBits = 0;
  c.bitPos = 0;
  c.eof = 0;
  // The old stream bytes may stay in buf: with validBits at 0 the next read has to refill over
  // them.
  std::memset(c.buf + kBitBufferSize, 0, 8);
}

void CoreResetDecoding(DecoderCore& c) {
  // Twelve set bits accept a frame of any ID and layer. The first frame found narrows the pattern,
  // so a stream that changes layer needs this reset before its frames match again.
  c.syncPattern = 0xFFF;
  c.syncWidth = 12;
  c.freeFrameBytes = 0;
  c.frameBits = 0;
  std::memset(c.res, 0, sizeof(c.res));
  c.resWrite = 0;
  c.resAppended = 0;
  c.resBitsRead = 0;
  std::memset(c.overlap, 0, sizeof(c.overlap));
  std::memset(c.sf, 0, sizeof(c.sf));
  // The synthesis rings are not touched here; Step carries out the reset when the next slot is
  // synthesised.
  c.synthReset = 1;
  c.out = nullptr;
  c.outCount = 0;
}

void CoreResetStream(DecoderCore& c) {
  CoreResetDecoding(c);
  CoreClearInput(c);
}

void CoreConstruct(DecoderCore& c, InputFn input, void* owner) {
  // This also overwrites ringWide without freeing it, so a core that already owns a wide ring must
  // go through CoreDestroy first.
  std::memset(&c, 0, sizeof(c));
  c.input = input;
  c.owner = owner;
  c.allocTable = -1;
  // Code 2 takes the default branch in Slot, interleaved stereo, and a rateCode other than 1 gives
  // 32 samples per channel and slot.
  c.channelCode = 2;
  c.rateCode = -1;
  c.framesPerCall = 1;
  c.ringOffset[0] = c.ringOffset[1] = 64;
  CoreResetStream(c);
  Tables();
  SynthTab();
}

void CoreDestroy(DecoderCore& c) {
  delete[] c.ringWide;
  // With the pointer null a second call does nothing, and Step would allocate again if it needed
  // the ring.
  c.ringWide = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Bit reader

namespace {

// Moves the bytes not yet fully consumed to the front and asks the input for more until at least
// `need` bits are held or the input has nothing more.
void Refill(DecoderCore& c, int32_t need) {
  // Example: bitPos 21 and validBits 40 give firstByte 2, validBytes 5 and keep 3. Three bytes
  // move to the front, bitPos becomes 5 and validBits 24, so the 19 unread bits are still 19.
  const int32_t firstByte = c.bitPos >> 3;
  const int32_t validBytes = (c.validBits + 7) >> 3;
  const int32_t keep = validBytes - firstByte;
  if (keep > 0 && firstByte > 0) std::memmove(c.buf, c.buf + firstByte, keep);
  c.bitPos &= 7;
  c.validBits = keep * 8;
  int32_t have = keep;
  // Short reads are fine: the loop goes on until the request is met, the buffer is full or the
  // input returns zero or less.
  while (have < kBitBufferSize && c.validBits - c.bitPos < need) {
    const int32_t got = c.input(c.owner, c.buf + have, kBitBufferSize - have);
    if (got <= 0) break;
    // A returned count larger than the room offered is cut to that room, which keeps have within
    // kBitBufferSize.
    have += got > kBitBufferSize - have ? kBitBufferSize - have : got;
    c.validBits = have * 8;
  }
  // Readers load five bytes at once, so the bytes behind the data must be zero. With a full buffer
  // this clears exactly the eight spare bytes.
  std::memset(c.buf + have, 0, 8);
  // The end is flagged when not one bit is left, not when a request is merely short. A frame that
  // ends exactly with the input is therefore read in full without setting eof.
  if (c.validBits - c.bitPos <= 0) c.eof = 1;
}

}  // namespace

uint32_t PeekSlow(DecoderCore& c, int32_t n) {
  if (n <= 0) return 0;
  if (c.validBits - c.bitPos < n) {
    Refill(c, n);
    if (c.validBits - c.bitPos <= 0) return 0;
  }
  const uint8_t* p = c.buf + (c.bitPos >> 3);
  // Five bytes are enough for each request: a bit offset of up to 7 plus 32 wanted bits is 39 of
  // the 40 loaded.
  uint64_t w = (uint64_t(p[0]) << 32) | (uint64_t(p[1]) << 24) | (uint64_t(p[2]) << 16) |
               (uint64_t(p[3]) << 8) | uint64_t(p[4]);
  // Bits beyond the valid ones read as zero.
  const int32_t avail = c.validBits - c.bitPos;
  // Shifts the wanted bits to the bottom of the word: at bit offset 3 with n = 12 the shift is 25.
  // The case n = 32 has its own mask because shifting a 32-bit value by 32 is undefined.
  uint32_t v = static_cast<uint32_t>(w >> (40 - (c.bitPos & 7) - n)) &
               (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1));
  // With n = 12 and 8 bits left, the low 4 bits are cleared and the real bits stay at the top of
  // the field. At least one bit is available here, so the shift stays below 32.
  if (avail < n) v &= ~((1u << (n - avail)) - 1);
  return v;
}

void Skip(DecoderCore& c, int32_t n) {
  if (n <= 0) return;
  const int32_t avail = c.validBits - c.bitPos;
  // Skip does not refill; it stops at the held bits, so callers peek first when more may be
  // needed. This keeps bitPos at or below validBits, which Refill relies on, and frameBits counts
  // just the bits really consumed.
  if (n > avail) n = avail;
  c.bitPos += n;
  c.frameBits += static_cast<uint32_t>(n);
}

void AppendMainData(DecoderCore& c, int32_t bytes) {
  while (bytes > 0) {
    const int32_t avail = (c.validBits - c.bitPos) >> 3;
    if ((c.bitPos & 7) == 0 && avail > 0) {
      // Byte-aligned: copy runs straight from the bit buffer.
      int32_t n = avail < bytes ? avail : bytes;
      // A run stops at the end of the ring and the loop carries on at index 0. With resWrite 4090
      // and 10 bytes to move, the first pass copies 6 and the next up to 4. The index mask works
      // because the ring size is a power of two.
      const int32_t room = kReservoirSize - c.resWrite;
      if (n > room) n = room;
      std::memcpy(c.res + c.resWrite, c.buf + (c.bitPos >> 3), static_cast<size_t>(n));
      c.resWrite = (c.resWrite + n) & (kReservoirSize - 1);
      Skip(c, 8 * n);
      bytes -= n;
    } else {
      // Reached when the position is unaligned or no whole byte is held. The read refills the
      // buffer, after which an aligned stream returns to the fast path. At the end of input it
      // stores zeros, and the countdown still ends the loop.
      c.res[c.resWrite] = static_cast<uint8_t>(ReadBits(c, 8));
      c.resWrite = (c.resWrite + 1) & (kReservoirSize - 1);
      --bytes;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Frame header

int32_t SampleRate(const DecoderCore& c) {
  return tab::kSampleRate[c.hdr.id & 1][c.hdr.samplingFrequency & 3];
}

namespace {

void ChooseAllocTable(DecoderCore& c) {
  int32_t choice;
  if (c.hdr.id == 0) {
    choice = tab::kAllocLsf;
  } else {
    const int32_t bitrate = tab::kBitRate[1][1][c.hdr.bitrateIndex & 15];
    // The limits below apply to the rate per channel. At 44.1 kHz, a table rate of 128 for two
    // channels gives r = 64 and selects kAllocB2a, while 192 gives r = 96 and falls through to
    // kAllocB2b.
    const int32_t r = c.channels == 2 ? bitrate / 2 : bitrate;
    const int32_t fs = SampleRate(c);
    const int32_t f = fs == 44100 ? 44 : fs / 1000;
    if ((f == 48 && r > 55) || (r > 55 && r <= 80))
      choice = tab::kAllocB2a;
    else if (f == 48 || r < 96)
      choice = (f == 32 || r > 48) ? tab::kAllocB2d : tab::kAllocB2c;
    else
      choice = tab::kAllocB2b;
  }
  if (choice != c.allocTable) c.allocTable = choice;
}

}  // namespace

bool FindAndParseHeader(DecoderCore& c) {
  // Byte-align, never beyond the valid bits.
  const int32_t rem = c.bitPos & 7;
  if (rem) Skip(c, 8 - rem);
  // Counting starts after the alignment bits, but bytes skipped during the sync search below are
  // included.
  c.frameBits = 0;
  for (;;) {
    const uint32_t v = Peek(c, c.syncWidth);
    // Tested after the peek, since it is the refill inside Peek that can set eof. A value read at
    // the end is zero padding and must not be compared.
    if (c.eof) return false;
    if (v == c.syncPattern) break;
    Skip(c, 8);
  }
  if (c.syncWidth == 12) {
    // Lock on sync word, ID and layer. The protection bit stays out of the pattern: a stream may
    // carry the error-check word in some frames only.
    c.syncPattern = Peek(c, 15);
    // For MPEG-1 layer III both 0xFFFA and 0xFFFB give the 15-bit pattern 0x7FFD, as the
    // protection bit is left out. Later frames must match it until the next decoding reset.
    c.syncWidth = 15;
  }
  // Only the sync word is skipped even when 15 bits were matched, because ID and layer are read
  // again as header fields.
  Skip(c, 12);
  FrameHeader& h = c.hdr;
  h.id = static_cast<int32_t>(ReadBits(c, 1));
  // The field counts downwards: 3 is layer I, 2 is layer II, 1 is layer III, and 0 becomes the
  // reserved value 4.
  h.layer = 4 - static_cast<int32_t>(ReadBits(c, 2));
  h.protection = static_cast<int32_t>(ReadBits(c, 1));
  h.bitrateIndex = static_cast<int32_t>(ReadBits(c, 4));
  h.samplingFrequency = static_cast<int32_t>(ReadBits(c, 2));
  h.padding = static_cast<int32_t>(ReadBits(c, 1));
  h.privateBit = static_cast<int32_t>(ReadBits(c, 1));
  h.mode = static_cast<int32_t>(ReadBits(c, 2));
  h.modeExtension = static_cast<int32_t>(ReadBits(c, 2));
  h.copyright = static_cast<int32_t>(ReadBits(c, 1));
  h.original = static_cast<int32_t>(ReadBits(c, 1));
  h.emphasis = static_cast<int32_t>(ReadBits(c, 2));

  // This must come before ChooseAllocTable, which halves the bit rate for two channels.
  c.channels = h.mode == 3 ? 1 : 2;
  if (h.layer == 2) {
    ChooseAllocTable(c);
    c.sblimit = tab::kAllocTables[c.allocTable].sblimit;
  } else {
    c.sblimit = 32;
  }
  // A bound equal to sblimit means that no subband is shared between the channels.
  c.bound = c.sblimit;
  if (h.mode == 1 && (h.layer == 1 || h.layer == 2)) {
    // In joint stereo, subbands from the bound upwards carry one set of samples for both channels.
    // A modeExtension of 1 gives 8, limited to the subbands in use.
    const int32_t b = 4 * (h.modeExtension + 1);
    c.bound = b < c.sblimit ? b : c.sblimit;
  }
  return true;
}

int32_t MeasureFreeFormat(DecoderCore& c) {
  const FrameHeader& h = c.hdr;
  // The header just read ends on a byte boundary (the sync search aligns it).
  const int32_t want = kBitBufferSize - 8;
  if (c.validBits - c.bitPos < want * 8) Refill(c, want * 8);
  const int32_t held = (c.validBits - c.bitPos) >> 3;
  // Taken after the refill, which may have moved the unread bytes to the front of the buffer.
  const uint8_t* p = c.buf + (c.bitPos >> 3);
  const uint32_t b1 =
      0xF0u | static_cast<uint32_t>(h.id & 1) << 3 | static_cast<uint32_t>((4 - h.layer) & 3) << 1;
  // The next header cannot start inside this frame's side information.
  const int32_t first = h.id ? (c.channels == 1 ? 17 : 32) : (c.channels == 1 ? 9 : 17);
  for (int32_t k = first; k + 4 <= held; ++k) {
    // For ID 1 and layer III, b1 is 0xFA. Masking the lowest bit of the candidate lets 0xFB match
    // too, so the protection bit may differ.
    if (p[k] != 0xFF || (p[k + 1] & 0xFEu) != b1) continue;
    if ((p[k + 2] >> 4) != 0 || ((p[k + 2] >> 2) & 3) != h.samplingFrequency) continue;
    if ((p[k + 3] >> 6) != static_cast<uint32_t>(h.mode)) continue;
    // k counts from the end of the current header, hence the 4 bytes added back. A match at k =
    // 413 in a padded frame gives 413 + 4 - 1 = 416.
    return k + 4 - h.padding;
  }
  // Zero leaves freeFrameBytes unset, so DecodeFrame tries again at the next free-format frame.
  return 0;
}

bool DecodeFrame(DecoderCore& c) {
  if (!FindAndParseHeader(c)) return false;
  // This has to run before the error-check word is read, because the measurement takes the current
  // position to be the end of the header.
  if (c.hdr.layer == 3 && c.hdr.bitrateIndex == 0 && c.freeFrameBytes == 0)
    c.freeFrameBytes = MeasureFreeFormat(c);
  if (c.hdr.protection == 0) c.crc = static_cast<uint16_t>(ReadBits(c, 16));
  switch (c.hdr.layer) {
    case 1:
      DecodeLayer1(c);
      break;
    case 2:
      DecodeLayer2(c);
      break;
    case 3:
      DecodeLayer3(c);
      break;
    default:
      break;  // reserved layer: nothing to decode
  }
  // True means that a header was found, even for the reserved layer or when the input ends inside
  // the frame.
  return true;
}

// ---------------------------------------------------------------------------------------------
// Synthesis and output

namespace {

// Converts as SubbandToQ14 does. True when the magnitudes of the values sum to clearly less than
// 2.0: then none was limited and the 16-bit matrixing cannot overflow.
bool ToQ14(const float* in, int16_t* q) {
#if defined(__SSE2__)
  // Four values at a time: NaN is masked to 0, the float clamp keeps the values in range and the
  // default rounding of the conversion is to nearest even.
  const __m128 scale = _mm_set1_ps(16384.0f), hi = _mm_set1_ps(32767.0f),
               lo = _mm_set1_ps(-32768.0f), sign = _mm_set1_ps(-0.0f);
  __m128 sum = _mm_setzero_ps();
  for (int i = 0; i < 32; i += 8) {
    __m128 a = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
    __m128 b = _mm_mul_ps(_mm_loadu_ps(in + i + 4), scale);
    // A NaN does not compare as ordered with itself, so its mask is zero and the value becomes 0.
    a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
    b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
    // The magnitudes are added before clamping, so a value beyond the range counts in full and
    // makes the quick test fail.
    sum = _mm_add_ps(sum, _mm_add_ps(_mm_andnot_ps(sign, a), _mm_andnot_ps(sign, b)));
    a = _mm_max_ps(_mm_min_ps(a, hi), lo);
    b = _mm_max_ps(_mm_min_ps(b, hi), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i),
                     _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
  // Adds the upper two lanes to the lower two, then lane 1 to lane 0, leaving the total in lane 0.
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
  // The rounded values sum to at most 16 more; the margin also covers the float sum's rounding.
  return _mm_cvtss_f32(sum) < 32700.0f;
#else
  float sum = 0;
  for (int i = 0; i < 32; ++i) {
    q[i] = SubbandToQ14(in[i]);
    sum += std::fabs(in[i]);
  }
  return sum * 16384.0f < 32700.0f;  // false also for NaN
#endif
}

// One synthesis step on channel slot `slot` with output kind `kind` at c.out + c.outCount.
void Step(DecoderCore& c, int32_t slot, const float* in, int32_t kind) {
  // Runs once, in the first step after a reset, for both channels. A 16-bit ring that was in use
  // keeps its contents.
  if (c.synthReset) {
    c.synthReset = 0;
    c.ringOffset[0] = c.ringOffset[1] = 64;
    for (int s = 0; s < 2; ++s) {
      // The 16-bit ring of a wide channel holds no current history.
      if (c.wide[s]) std::memset(c.ring[s], 0, sizeof(c.ring[s]));
      c.wide[s] = 0;
    }
  }
  // The offset moves down by 64 and wraps: after a reset it runs 0, 960, 896 and returns to 0
  // after 16 steps.
  const int32_t off = (c.ringOffset[slot] - 64) & 1023;
  c.ringOffset[slot] = off;
  alignas(16) int16_t q[32];
  alignas(16) int16_t o[32];
  bool wide = c.wide[slot] != 0;
  // The cheap sum test settles the matter when it passes, and the two exact tests run only when it
  // fails. ToQ14 also fills q, which the 16-bit synthesis needs; a channel that is already wide
  // uses neither.
  if (!wide && !ToQ14(in, q)) wide = ExceedsQ14(in) || MatrixSaturates(q);
  if (wide && !c.wide[slot]) {
    // Without the room for the wide ring the channel stays on the 16-bit path.
    if (!c.ringWide) c.ringWide = new (std::nothrow) double[2 * 1024];
    if (c.ringWide) {
      double* w = c.ringWide + 1024 * slot;
      // The whole history is copied position by position, so the wide ring goes on at the same
      // offset without a break in the sound.
      for (int i = 0; i < 1024; ++i) w[i] = c.ring[slot][i];
      c.wide[slot] = 1;
    } else {
      // q was filled by the test above, so the 16-bit path can still run for this slot.
      wide = false;
    }
  }
  if (wide)
    SynthWide(c.ringWide + 1024 * slot, off, in, o);
  else
    ActiveSynth()(c.ring[slot], off, q, o);
  // outCount is not advanced here. Slot does that after the last channel, so the second step finds
  // the output of the first at p.
  int16_t* p = c.out + c.outCount;
  switch (kind) {
    case 0:
      std::memcpy(p, o, sizeof(o));
      break;
    // Stereo: the left part is parked at p in channel order; the right part interleaves both.
    case 1:
      std::memcpy(p, o, sizeof(o));
      break;
    case 2: {
      alignas(16) int16_t left[32];
      // The interleaved result overwrites the parked samples: pair 1 already lands on p[2] and
      // p[3]. They have to be copied out first.
      std::memcpy(left, p, sizeof(left));
#if defined(__SSE2__)
      for (int j = 0; j < 32; j += 8) {
        const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(left + j));
        const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(o + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * j), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * j + 8), _mm_unpackhi_epi16(l, r));
      }
#else
      for (int j = 0; j < 32; ++j) {
        p[2 * j] = left[j];
        p[2 * j + 1] = o[j];
      }
#endif
      break;
    }
    case 3:
      // p holds the output of channel 0 from the step before, and each sample is replaced by its
      // mix with channel 1.
      for (int j = 0; j < 32; ++j) p[j] = MixHalf(p[j], o[j]);
      break;
    case 4:
      // Half rate keeps the odd-numbered samples 1, 3, ... 31 of the 32 synthesised. Synthesis
      // itself still runs at full length, so the ring history does not depend on the rate.
      for (int j = 0; j < 16; ++j) p[j] = o[2 * j + 1];
      break;
    case 5:
      for (int j = 0; j < 16; ++j) p[j] = o[2 * j + 1];
      break;
    case 6: {
      int16_t left[16];
      std::memcpy(left, p, sizeof(left));
      for (int j = 0; j < 16; ++j) {
        p[2 * j] = left[j];
        p[2 * j + 1] = o[2 * j + 1];
      }
      break;
    }
    default:
      for (int j = 0; j < 16; ++j) p[j] = MixHalf(p[j], o[2 * j + 1]);
      break;
  }
}

void Slot(DecoderCore& c, const float* ch0, const float* ch1, bool layer3) {
  // Kinds 0 to 3 are the full-rate forms of single, left, right and mix; adding 4 selects the
  // half-rate form of the same operation.
  const int32_t half = c.rateCode == 1 ? 4 : 0;
  const int32_t perSlot = c.rateCode == 1 ? 16 : 32;
  // With one channel the channel choice is ignored and the output is not doubled.
  if (c.channels == 1 || ch1 == nullptr) {
    Step(c, 0, ch0, half);
    c.outCount += perSlot;
    return;
  }
  switch (c.channelCode) {
    case 0:
      Step(c, 0, ch0, half);
      c.outCount += perSlot;
      break;
    case 1:
      Step(c, layer3 ? 1 : 0, ch1, half);
      c.outCount += perSlot;
      break;
    case 3:
      Step(c, 0, ch0, half);
      Step(c, 1, ch1, half + 3);
      c.outCount += perSlot;
      break;
    default:
      // The order matters: kind 1 parks the left samples that kind 2 then interleaves. The buffer
      // needs room for 2 * perSlot values.
      Step(c, 0, ch0, half + 1);
      Step(c, 1, ch1, half + 2);
      c.outCount += 2 * perSlot;
      break;
  }
}

}  // namespace

void SynthesizeSlot(DecoderCore& c, const float* ch0, const float* ch1) {
  Slot(c, ch0, ch1, false);
}

void SynthesizeSlotL3(DecoderCore& c, const float* ch0, const float* ch1) {
  Slot(c, ch0, ch1, true);
}

// ---------------------------------------------------------------------------------------------
// Layer I

void DecodeLayer1(DecoderCore& c) {
  const int32_t nch = c.channels;
  for (int32_t sb = 0; sb < c.bound; ++sb)
    for (int32_t ch = 0; ch < nch; ++ch) c.alloc[ch][sb] = static_cast<uint8_t>(ReadBits(c, 4));
  // Shared subbands have one allocation field, stored for both channels so that the scalefactor
  // loop can treat each channel alike.
  for (int32_t sb = c.bound; sb < 32; ++sb)
    c.alloc[0][sb] = c.alloc[1][sb] = static_cast<uint8_t>(ReadBits(c, 4));
  if (c.eof) return;
  for (int32_t sb = 0; sb < 32; ++sb)
    for (int32_t ch = 0; ch < nch; ++ch)
      c.scfIndex[ch][sb][0] = c.alloc[ch][sb] ? static_cast<uint8_t>(ReadBits(c, 6)) : 0;
  if (c.eof) return;

  alignas(16) float s[2][32];
  for (int32_t slot = 0; slot < 12; ++slot) {
    // Subbands without an allocation are skipped below and must reach the synthesis as silence.
    std::memset(s, 0, sizeof(s));
    for (int32_t sb = 0; sb < 32; ++sb) {
      const int32_t shared = sb >= c.bound;
      for (int32_t ch = 0; ch < (shared ? 1 : nch); ++ch) {
        const int32_t a = c.alloc[ch][sb];
        if (!a) continue;
        const int32_t nb = a + 1;  // the forbidden value 15 reads 16-bit samples
        const int32_t v = static_cast<int32_t>(ReadBits(c, nb));
        // Maps the code to a fraction symmetric about zero. With nb = 4, v = 0 gives -14/15, v = 7
        // gives 0 and v = 14 gives 14/15.
        const double frac = 2.0 * (v - (1 << (nb - 1)) + 1) / static_cast<double>((1 << nb) - 1);
        if (shared) {
          // Both channels get the same sample, each scaled by its own scalefactor.
          for (int32_t k = 0; k < nch; ++k)
            s[k][sb] = static_cast<float>(frac * tab::kScaleFactor[c.scfIndex[k][sb][0]]);
        } else {
          s[ch][sb] = static_cast<float>(frac * tab::kScaleFactor[c.scfIndex[ch][sb][0]]);
        }
      }
    }
    SynthesizeSlot(c, s[0], nch == 2 ? s[1] : nullptr);
    // Tested after synthesis, so the slot in which the input ran out is still output, with zero
    // bits in place of the missing ones.
    if (c.eof) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Layer II

void DecodeLayer2(DecoderCore& c) {
  const tab::AllocTable& at = tab::kAllocTables[c.allocTable];
  const DerivedTables& t = Tables();
  const int32_t nch = c.channels;
  const int32_t sblimit = c.sblimit;
  const int32_t bound = c.bound;
  for (int32_t sb = 0; sb < bound; ++sb)
    for (int32_t ch = 0; ch < nch; ++ch)
      c.alloc[ch][sb] = static_cast<uint8_t>(ReadBits(c, at.nbal[sb]));
  for (int32_t sb = bound; sb < sblimit; ++sb)
    c.alloc[0][sb] = c.alloc[1][sb] = static_cast<uint8_t>(ReadBits(c, at.nbal[sb]));
  if (c.eof) return;
  // The selectors of all subbands come before the first scalefactor in the stream, so the two
  // loops cannot be merged.
  for (int32_t sb = 0; sb < sblimit; ++sb)
    for (int32_t ch = 0; ch < nch; ++ch)
      c.scfsi[ch][sb] = c.alloc[ch][sb] ? static_cast<uint8_t>(ReadBits(c, 2)) : 0;
  for (int32_t sb = 0; sb < sblimit; ++sb)
    for (int32_t ch = 0; ch < nch; ++ch) {
      if (!c.alloc[ch][sb]) continue;
      uint8_t* sf = c.scfIndex[ch][sb];
      // The selector tells which of the three parts of the frame share a scalefactor: 0 sends
      // three, 1 shares the first two, 2 shares all, and 3 shares the last two.
      switch (c.scfsi[ch][sb]) {
        case 0:
          sf[0] = static_cast<uint8_t>(ReadBits(c, 6));
          sf[1] = static_cast<uint8_t>(ReadBits(c, 6));
          sf[2] = static_cast<uint8_t>(ReadBits(c, 6));
          break;
        case 1:
          sf[0] = sf[1] = static_cast<uint8_t>(ReadBits(c, 6));
          sf[2] = static_cast<uint8_t>(ReadBits(c, 6));
          break;
        case 2:
          sf[0] = sf[1] = sf[2] = static_cast<uint8_t>(ReadBits(c, 6));
          break;
        default:
          sf[0] = static_cast<uint8_t>(ReadBits(c, 6));
          sf[1] = sf[2] = static_cast<uint8_t>(ReadBits(c, 6));
          break;
      }
    }
  if (c.eof) return;

  alignas(16) float s[2][3][32];
  // Requantization as v * mul + add per channel and subband; the factors change with the
  // scalefactor, every fourth granule.
  float mul[2][32], add[2][32];
  for (int32_t gr = 0; gr < 12; ++gr) {
    std::memset(s, 0, sizeof(s));
    // Granules 0 to 3 use part 0, 4 to 7 part 1 and 8 to 11 part 2. Each granule holds three time
    // slots, 36 per frame.
    const int32_t part = gr >> 2;
    if ((gr & 3) == 0) {
      for (int32_t sb = 0; sb < sblimit; ++sb)
        for (int32_t x = 0; x < nch; ++x) {
          const int32_t a = c.alloc[x][sb];
          const int32_t cls = a ? at.cls[sb][a] : -1;
          if (cls < 0) {
            mul[x][sb] = add[x][sb] = 0.0f;
            continue;
          }
          const tab::QuantClass& q = tab::kQuantClass[cls];
          // For grouped classes nb is the width of one sample, not of the codeword: 3 levels need
          // 2 bits, 5 need 3 and 9 need 4. With 3 levels, v = 0, 1, 2 gives v / 2 - 1 = -1, -0.5,
          // 0 before D and C are applied.
          const int32_t nb = q.grouped ? (q.levels == 3 ? 2 : q.levels == 5 ? 3 : 4) : q.bits;
          // C (v / 2^(nb-1) - 1 + D) times the scalefactor.
          const double sf = tab::kScaleFactor[c.scfIndex[x][sb][part]];
          mul[x][sb] = static_cast<float>(q.c / static_cast<double>(1 << (nb - 1)) * sf);
          add[x][sb] = static_cast<float>(q.c * (q.d - 1.0) * sf);
        }
    }
    for (int32_t sb = 0; sb < sblimit; ++sb) {
      const int32_t shared = sb >= bound;
      for (int32_t ch = 0; ch < (shared ? 1 : nch); ++ch) {
        const int32_t a = c.alloc[ch][sb];
        if (!a) continue;
        const int32_t cls = at.cls[sb][a];
        // Such a class has no sample bits in the stream, so nothing may be read, and the subband
        // stays at zero.
        if (cls < 0) continue;
        const tab::QuantClass& q = tab::kQuantClass[cls];
        // The three samples stay in registers: through a small array they took a trip through
        // memory on every subband, the hottest spot of this layer.
        float v0, v1, v2;
        if (q.grouped) {
          // One codeword holds all three samples. The masks keep the index within 32, 128 or 1024
          // entries.
          const uint32_t code = ReadBits(c, q.bits);
          const uint8_t* d = q.levels == 3   ? t.group3[code & 31]
                             : q.levels == 5 ? t.group5[code & 127]
                                             : t.group9[code & 1023];
          v0 = d[0];
          v1 = d[1];
          v2 = d[2];
        } else {
          v0 = static_cast<float>(ReadBits(c, q.bits));
          v1 = static_cast<float>(ReadBits(c, q.bits));
          v2 = static_cast<float>(ReadBits(c, q.bits));
        }
        // A shared subband is read once but written to each channel, with that channel's own
        // factors.
        const int32_t first = shared ? 0 : ch, last = shared ? nch : ch + 1;
        for (int32_t x = first; x < last; ++x) {
          // This a is the offset of the requantization and hides the allocation a of the outer
          // loop.
          const float m = mul[x][sb], a = add[x][sb];
          s[x][0][sb] = v0 * m + a;
          s[x][1][sb] = v1 * m + a;
          s[x][2][sb] = v2 * m + a;
        }
      }
    }
    // The slots go out in time order, because each call advances the ring and outCount.
    for (int32_t k = 0; k < 3; ++k) SynthesizeSlot(c, s[0][k], nch == 2 ? s[1][k] : nullptr);
    if (c.eof) return;
  }
}

}  // namespace garnet
