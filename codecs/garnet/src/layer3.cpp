// Layer III: side information, main-data reservoir, scalefactors, Huffman decoding,
// requantization, stereo processing, alias reduction, IMDCT and overlap-add.
#include <cmath>
#include <cstring>

#include "core.h"
#include "derived.h"
#include "imdct.h"
#include "tables.h"

namespace garnet {
namespace {

// Reads the reservoir ring at an absolute bit position; indices wrap at the ring size, so damaged
// lengths can only read stale bytes, never outside the ring.
struct ResReader {
  const uint8_t* ring;
  // Counts bits and is not wrapped itself; the byte index taken from it is masked to the 4096-byte
  // ring at each access.
  int32_t pos;

  uint32_t Peek32() const {
    const int32_t b = pos >> 3;
    const uint64_t w = (uint64_t(ring[b & 4095]) << 32) | (uint64_t(ring[(b + 1) & 4095]) << 24) |
                       (uint64_t(ring[(b + 2) & 4095]) << 16) |
                       (uint64_t(ring[(b + 3) & 4095]) << 8) | uint64_t(ring[(b + 4) & 4095]);
    // Five bytes make 40 bits. At pos 13 the shift is 3: it drops the low 3 bits, and the cast
    // drops the 5 bits of the first byte that lie before pos.
    return static_cast<uint32_t>(w >> (8 - (pos & 7)));
  }
  uint32_t Get(int32_t n) {  // n = 0..24
    // A width of 0 must not reach the shift below, since shifting a 32-bit value by 32 is
    // undefined. Zero-width scalefactor fields do occur and read as 0.
    if (n <= 0) return 0;
    const uint32_t v = Peek32() >> (32 - n);
    pos += n;
    return v;
  }
  // The next 57 bits or more, top-aligned in 64 (one unaligned load away from the ring's end).
  uint64_t Peek64() const {
    const int32_t b = (pos >> 3) & 4095;
    uint64_t w;
    if (b <= 4096 - 8) {
      std::memcpy(&w, ring + b, 8);
      // On a little-endian host the swap brings ring[b] to the top byte, the same order as the
      // byte loop builds near the ring's end.
      w = __builtin_bswap64(w);
    } else {
      w = 0;
      for (int32_t k = 0; k < 8; ++k) w = (w << 8) | ring[(b + k) & 4095];
    }
    return w << (pos & 7);
  }
  uint32_t Bit() {
    const uint32_t v = (ring[(pos >> 3) & 4095] >> (7 - (pos & 7))) & 1u;
    ++pos;
    return v;
  }
};

// Walks a tree over the next bits; returns the leaf value or -1 for an illegal code (a walk of
// more than 32 bits or a branch the table does not have).
int32_t HuffWalk(ResReader& r, const HuffTree& t) {
  const uint32_t w = r.Peek32();
  const int32_t e = t.lut[w >> 24];
  if (e > 0) {
    r.pos += e >> 8;
    return e & 255;
  }
  // Longer codes continue in the tree; a code missing within the first 8 bits walks again from
  // the root so that exactly its bits are consumed.
  int32_t node = e < 0 ? -e : 0;
  for (int32_t i = e < 0 ? 8 : 0; i < 32; ++i) {
    const int32_t next = t.child[2 * node + ((w >> (31 - i)) & 1)];
    if (next < 0) {
      r.pos += i + 1;
      return -next - 1;
    }
    if (next == 0) {
      // The bit that led to the missing branch counts as consumed, so the position moves on even
      // for an illegal code.
      r.pos += i + 1;
      return -1;
    }
    node = next;
  }
  r.pos += 32;
  return -1;
}

// A non-zero value takes its sign from the window's top bit, which is then consumed; without a
// branch, as zero and sign are unpredictable in busy spectra.
inline int32_t ApplySign(int32_t v, uint64_t& rest, int32_t& used) {
  const int32_t nz = v != 0;
  const int32_t neg = static_cast<int32_t>(rest >> 63) & nz;
  rest <<= nz;
  used += nz;
  // Two's complement negation when neg is 1, unchanged when it is 0: 5 ^ -1 is -6, plus 1 is -5.
  return (v ^ -neg) + neg;
}

// Rows 0..2 of the band tables serve a non-zero header id and rows 3..5 id 0; the sampling
// frequency code 3 is treated as 0 to keep the index in range.
int32_t BandTableIndex(const DecoderCore& c) {
  const int32_t sf = c.hdr.samplingFrequency == 3 ? 0 : c.hdr.samplingFrequency;
  return c.hdr.id ? sf : 3 + sf;
}

// Parses the fields in stream order, so no read may be moved. With id 0 there is one granule, no
// scalefactor reuse flags, and several fields have other widths.
void ReadSideInfo(DecoderCore& c) {
  const int32_t nch = c.channels;
  const bool lsf = c.hdr.id == 0;
  c.mainDataBegin = static_cast<int32_t>(ReadBits(c, lsf ? 8 : 9));
  Skip(c, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
  if (!lsf)
    for (int32_t ch = 0; ch < nch; ++ch)
      for (int32_t b = 0; b < 4; ++b) c.scfsiL3[ch][b] = static_cast<int32_t>(ReadBits(c, 1));
  const int32_t ngr = lsf ? 1 : 2;
  for (int32_t gr = 0; gr < ngr; ++gr)
    for (int32_t ch = 0; ch < nch; ++ch) {
      GranuleInfo& g = c.gr[gr][ch];
      g.part23Length = static_cast<int32_t>(ReadBits(c, 12));
      g.bigValues = static_cast<int32_t>(ReadBits(c, 9));
      // Nine bits can give 511, but 288 pairs already fill the 576 lines of the buffer ReadHuffman
      // writes to.
      if (g.bigValues > 288) g.bigValues = 288;
      g.globalGain = static_cast<int32_t>(ReadBits(c, 8));
      g.scalefacCompress = static_cast<int32_t>(ReadBits(c, lsf ? 9 : 4));
      g.windowSwitching = static_cast<int32_t>(ReadBits(c, 1));
      if (g.windowSwitching) {
        g.blockType = static_cast<int32_t>(ReadBits(c, 2));
        g.mixed = static_cast<int32_t>(ReadBits(c, 1));
        g.tableSelect[0] = static_cast<int32_t>(ReadBits(c, 5));
        g.tableSelect[1] = static_cast<int32_t>(ReadBits(c, 5));
        // Two tables are sent here. ReadHuffman lets the second region run up to the end of the
        // pairs, which leaves the third one empty.
        g.tableSelect[2] = 0;
        for (int32_t w = 0; w < 3; ++w) g.subblockGain[w] = static_cast<int32_t>(ReadBits(c, 3));
        // Block type 0 with window switching is forbidden; it is decoded as a long block.
        g.region0Count = (g.blockType == 2 && !g.mixed) ? 8 : 7;
        g.region1Count = 36;
      } else {
        g.blockType = 0;
        g.mixed = 0;
        for (int32_t i = 0; i < 3; ++i) g.tableSelect[i] = static_cast<int32_t>(ReadBits(c, 5));
        g.subblockGain[0] = g.subblockGain[1] = g.subblockGain[2] = 0;
        g.region0Count = static_cast<int32_t>(ReadBits(c, 4));
        g.region1Count = static_cast<int32_t>(ReadBits(c, 3));
      }
      // Not transmitted for id 0; ReadScalefactorsLsf may still set it from the value of
      // scalefacCompress.
      g.preflag = lsf ? 0 : static_cast<int32_t>(ReadBits(c, 1));
      g.scalefacScale = static_cast<int32_t>(ReadBits(c, 1));
      g.count1Table = static_cast<int32_t>(ReadBits(c, 1));
    }
}

// Also true for mixed blocks, whose lowest 36 lines are long, so callers test g.mixed separately
// for that part.
bool IsShort(const GranuleInfo& g) {
  return g.windowSwitching && g.blockType == 2;
}

void ReadScalefactorsMpeg1(DecoderCore& c, ResReader& r, int32_t gr, int32_t ch) {
  GranuleInfo& g = c.gr[gr][ch];
  Scalefactors& sf = c.sf[ch];
  const int32_t slen1 = tab::kSlen[0][g.scalefacCompress & 15];
  const int32_t slen2 = tab::kSlen[1][g.scalefacCompress & 15];
  if (IsShort(g)) {
    int32_t sfb = 0;
    if (g.mixed) {
      for (; sfb < 8; ++sfb) sf.l[sfb] = static_cast<uint8_t>(r.Get(slen1));
      // The long bands just read stand in for short bands 0..2, so the short ones continue at 3.
      sfb = 3;
    }
    for (; sfb < 6; ++sfb)
      for (int32_t w = 0; w < 3; ++w) sf.s[sfb][w] = static_cast<uint8_t>(r.Get(slen1));
    for (; sfb < 12; ++sfb)
      for (int32_t w = 0; w < 3; ++w) sf.s[sfb][w] = static_cast<uint8_t>(r.Get(slen2));
    // The top band has no transmitted scalefactor, and Requantize still reads it.
    sf.s[12][0] = sf.s[12][1] = sf.s[12][2] = 0;
  } else {
    // The four groups of long bands that share one reuse flag: 0..5, 6..10, 11..15 and 16..20.
    // Skipping a group leaves the values of granule 0 in place, because c.sf is kept per channel
    // and not per granule.
    static const int32_t kBounds[5] = {0, 6, 11, 16, 21};
    for (int32_t part = 0; part < 4; ++part) {
      if (gr == 1 && c.scfsiL3[ch][part]) continue;  // reuse granule 0's scalefactors
      const int32_t slen = part < 2 ? slen1 : slen2;
      for (int32_t sfb = kBounds[part]; sfb < kBounds[part + 1]; ++sfb)
        sf.l[sfb] = static_cast<uint8_t>(r.Get(slen));
    }
    sf.l[21] = sf.l[22] = 0;
  }
}

// The 9-bit scalefacCompress packs up to four field widths. Its range selects the partition set,
// which says how many scalefactors use each width; an intensity-coded right channel has ranges of
// its own.
void ReadScalefactorsLsf(DecoderCore& c, ResReader& r, int32_t ch) {
  GranuleInfo& g = c.gr[0][ch];
  Scalefactors& sf = c.sf[ch];
  int32_t slen[4] = {0, 0, 0, 0};
  int32_t set;
  int32_t sfc = g.scalefacCompress;
  const bool intensityRight = ch == 1 && c.hdr.mode == 1 && (c.hdr.modeExtension & 1);
  if (!intensityRight) {
    if (sfc < 400) {
      // For 300, 300 >> 4 is 18, giving 3 and 3; the low four bits are 12, giving 3 and 0. The
      // widths are thus 3, 3, 3, 0.
      slen[0] = (sfc >> 4) / 5;
      slen[1] = (sfc >> 4) % 5;
      slen[2] = (sfc & 15) >> 2;
      slen[3] = sfc & 3;
      set = 0;
    } else if (sfc < 500) {
      // For 450 the remainder is 50: 50 >> 2 is 12, giving widths 2 and 2, and 50 & 3 gives 2. The
      // fourth width stays 0.
      sfc -= 400;
      slen[0] = (sfc >> 2) / 5;
      slen[1] = (sfc >> 2) % 5;
      slen[2] = sfc & 3;
      set = 1;
    } else {
      sfc -= 500;
      slen[0] = sfc / 3;
      slen[1] = sfc % 3;
      set = 2;
      g.preflag = 1;
    }
  } else {
    // The dropped low bit is not a width: IntensityBand reads it as the intensity scale. What
    // remains is 0..255.
    sfc >>= 1;
    if (sfc < 180) {
      // A mixed-radix number with digits of 36, 6 and 1: 100 gives 2, then 28 / 6 = 4 and 28 % 6 =
      // 4.
      slen[0] = sfc / 36;
      slen[1] = (sfc % 36) / 6;
      slen[2] = (sfc % 36) % 6;
      set = 3;
    } else if (sfc < 244) {
      sfc -= 180;
      slen[0] = (sfc & 63) >> 4;
      slen[1] = (sfc & 15) >> 2;
      slen[2] = sfc & 3;
      set = 4;
    } else {
      sfc -= 244;
      slen[0] = sfc / 3;
      slen[1] = sfc % 3;
      set = 5;
    }
  }
  // Column of the partition table: 0 for long, 1 for short and 2 for mixed blocks.
  const int32_t kind = IsShort(g) ? (g.mixed ? 2 : 1) : 0;
  const uint8_t* counts = tab::kLsfPartitions[set][kind];
  // Scalefactors in transmission order, then spread over the bands.
  uint8_t vals[48];
  // The all-ones value of each field, which marks a band as not intensity-coded: 7 for a width of
  // 3. A width of 0 gives 0, equal to the value read, so such a band is not intensity-coded
  // either.
  uint8_t maxv[48];
  int32_t n = 0;
  for (int32_t part = 0; part < 4; ++part)
    for (int32_t i = 0; i < counts[part] && n < 48; ++i, ++n) {
      vals[n] = static_cast<uint8_t>(r.Get(slen[part]));
      maxv[n] = static_cast<uint8_t>((1 << slen[part]) - 1);
    }
  // The spreading below takes 21, 36 or 33 entries depending on the kind; the fill keeps those the
  // partitions do not cover defined.
  for (; n < 48; ++n) vals[n] = maxv[n] = 0;
  int32_t k = 0;
  if (kind == 0) {
    for (int32_t sfb = 0; sfb < 21; ++sfb, ++k) {
      sf.l[sfb] = vals[k];
      c.isMax[ch][sfb] = maxv[k];
    }
    sf.l[21] = sf.l[22] = 0;
    c.isMax[ch][21] = c.isMax[ch][20];
  } else {
    int32_t sfb = 0;
    if (kind == 2) {
      // Six long bands here, against eight in ReadScalefactorsMpeg1; short bands again start at 3.
      for (; sfb < 6; ++sfb, ++k) {
        sf.l[sfb] = vals[k];
        c.isMax[ch][sfb] = maxv[k];
      }
      sfb = 3;
    }
    for (; sfb < 12; ++sfb)
      for (int32_t w = 0; w < 3; ++w, ++k) {
        sf.s[sfb][w] = vals[k];
        c.isMaxShort[ch][sfb] = maxv[k];
      }
    sf.s[12][0] = sf.s[12][1] = sf.s[12][2] = 0;
    c.isMaxShort[ch][12] = c.isMaxShort[ch][11];
  }
}

// Huffman-decodes the granule's values into is[576]; returns the count of decoded lines.
int32_t ReadHuffman(DecoderCore& c, ResReader& r, const GranuleInfo& g, int32_t end, int32_t* is) {
  const DerivedTables& t = Tables();
  const int16_t* lb = tab::kLongBands[BandTableIndex(c)];
  const int32_t bigEnd = g.bigValues * 2;
  int32_t r1, r2;
  if (IsShort(g)) {
    r1 = 36;
    r2 = 576;
  } else if (g.windowSwitching) {
    r1 = lb[8];
    r2 = 576;
  } else {
    const int32_t i1 = g.region0Count + 1;
    // The counts can reach 15 + 7 + 2 = 24, past the last band boundary at index 22, hence the
    // clamp below.
    const int32_t i2 = g.region0Count + g.region1Count + 2;
    r1 = lb[i1 > 22 ? 22 : i1];
    r2 = lb[i2 > 22 ? 22 : i2];
  }
  // Region ends follow the band table, while the number of pairs is sent separately; the cut keeps
  // a region from decoding more pairs than there are.
  if (r1 > bigEnd) r1 = bigEnd;
  if (r2 > bigEnd) r2 = bigEnd;
  int32_t i = 0;
  for (int32_t region = 0; region < 3; ++region) {
    const int32_t stop = region == 0 ? r1 : region == 1 ? r2 : bigEnd;
    const HuffTree& tree = t.pair[g.tableSelect[region] & 31];
    // Such a table has no codes: its lines are zero and take no bits from the stream.
    if (tree.size == 0) {
      for (; i < stop; ++i) is[i] = 0;
      continue;
    }
    const int32_t linbits = tree.linbits;
    // A code within the first-level table, its escapes and its signs all come from a 64-bit
    // window (at most 8 + 2 * (13 + 1) = 36 bits a pair), which is looked up again only when
    // fewer bits than that are left in it.
    uint64_t w = 0;
    int32_t valid = 0;
    for (; i < stop; i += 2) {
      if (valid < 36) {
        w = r.Peek64();
        valid = 57;
      }
      // The top 10 bits index a table whose hits already include the signs. r.pos, w and valid
      // must move together, or the cached window no longer matches the reader.
      const int32_t f = tree.fast[w >> 54];
      if (f > 0) {
        const int32_t used = f >> 10;
        // Sign-extends the 5-bit x field: the left shift brings its top bit to bit 31 and the
        // right shift copies it down, so a stored 29 becomes -3. The next line does the same for
        // y.
        is[i] = static_cast<int32_t>(static_cast<uint32_t>(f) << 22) >> 27;
        is[i + 1] = static_cast<int32_t>(static_cast<uint32_t>(f) << 27) >> 27;
        r.pos += used;
        w <<= used;
        valid -= used;
        continue;
      }
      const int32_t e = tree.lut[w >> 56];
      if (e > 0) {
        int32_t x = (e >> 4) & 15, y = e & 15;
        int32_t used = e >> 8;
        uint64_t rest = w << used;
        // The test also guards the shifts below: with linbits 0 they would shift a 64-bit value by
        // 64, which is undefined.
        if (linbits) {
          if (x == 15) {
            x += static_cast<int32_t>(rest >> (64 - linbits));
            rest <<= linbits;
            used += linbits;
          }
          // The stream holds x's escape, x's sign, y's escape, y's sign, so this sign must be
          // taken before y's escape is read.
          x = ApplySign(x, rest, used);
          if (y == 15) {
            y += static_cast<int32_t>(rest >> (64 - linbits));
            rest <<= linbits;
            used += linbits;
          }
        } else {
          x = ApplySign(x, rest, used);
        }
        y = ApplySign(y, rest, used);
        r.pos += used;
        w <<= used;
        valid -= used;
        is[i] = x;
        is[i + 1] = y;
        continue;
      }
      // HuffWalk and the reads after it move r.pos on their own, which makes the cached window
      // stale; 0 forces a reload for the next pair.
      valid = 0;
      int32_t v = HuffWalk(r, tree);
      int32_t x, y;
      if (v < 0) {
        // An illegal code yields a fixed large pair, 30 and 30 for size 16. The value is even, so
        // it cannot be mistaken for the escape mark 15, but a non-zero one still reads a sign bit.
        x = 2 * (tree.size - 1);
        y = 2 * (tree.size - 1);
      } else {
        x = v >> 4;
        y = v & 15;
      }
      if (tree.linbits && x == 15) x += static_cast<int32_t>(r.Get(tree.linbits));
      if (x && r.Bit()) x = -x;
      if (tree.linbits && y == 15) y += static_cast<int32_t>(r.Get(tree.linbits));
      if (y && r.Bit()) y = -y;
      is[i] = x;
      is[i + 1] = y;
    }
  }
  // count1 quadruples
  const HuffTree& qt = t.quad[g.count1Table & 1];
  uint64_t w = 0;
  int32_t valid = 0;  // as for the pairs; at most 6 + 4 bits a quadruple
  while (i < 576 && r.pos < end) {
    if (valid < 10) {
      w = r.Peek64();
      valid = 57;
    }
    const int32_t f = qt.fast[w >> 54];
    // The fast paths write four lines at once, so they need i <= 572; nearer the top the walk
    // below handles the quadruple and clips it.
    if (f > 0 && i <= 572) {
      const int32_t used = f >> 10;
      // A quadruple that would run past `end` is dropped whole. Its lines are not counted and get
      // zeros after the loop.
      if (r.pos + used > end) {
        r.pos = end;
        break;
      }
      // Decodes 2-bit two's complement: 0 stays 0, 1 stays 1, and 3 gives (3 ^ 2) - 2 = -1.
      for (int32_t k = 0; k < 4; ++k) is[i + k] = (((f >> (6 - 2 * k)) & 3) ^ 2) - 2;
      r.pos += used;
      w <<= used;
      valid -= used;
      i += 4;
      continue;
    }
    const int32_t e = qt.lut[w >> 56];
    if (e > 0 && i <= 572) {
      // The code and its up to four signs from one look.
      int32_t used = e >> 8;
      uint64_t rest = w << used;
      int32_t q[4] = {(e >> 3) & 1, (e >> 2) & 1, (e >> 1) & 1, e & 1};
      for (int32_t k = 0; k < 4; ++k) q[k] = ApplySign(q[k], rest, used);
      if (r.pos + used > end) {
        r.pos = end;
        break;
      }
      r.pos += used;
      w <<= used;
      valid -= used;
      is[i] = q[0];
      is[i + 1] = q[1];
      is[i + 2] = q[2];
      is[i + 3] = q[3];
      i += 4;
      continue;
    }
    valid = 0;
    int32_t v = HuffWalk(r, qt);
    // An illegal quadruple becomes four zeros, which also means that no sign bits are read for it.
    if (v < 0) v = 0;
    int32_t q[4] = {(v >> 3) & 1, (v >> 2) & 1, (v >> 1) & 1, v & 1};
    for (int32_t k = 0; k < 4; ++k)
      if (q[k] && r.Bit()) q[k] = -1;
    if (r.pos > end) {
      r.pos = end;
      break;
    }
    // A quadruple that starts at line 572 or later keeps only the values below 576.
    for (int32_t k = 0; k < 4 && i < 576; ++k) is[i++] = q[k];
  }
  // The caller reuses one buffer for all granules and channels, and Requantize may read beyond the
  // returned count up to the end of a band.
  for (int32_t k = i; k < 576; ++k) is[k] = 0;
  return i;
}

// Without a branch on the value's sign or zero: those are unpredictable in busy spectra.
inline float Dequant(int32_t v, float gain) {
  return Pow43Signed(v) * gain;
}

// Turns the integers into sign(v) |v|^(4/3) times a gain per band, or per band and window for
// short blocks. It writes only part of xr, so the caller must have cleared it.
void Requantize(DecoderCore& c, const GranuleInfo& g, int32_t ch, const int32_t* is, int32_t count,
                float* xr) {
  const Scalefactors& sf = c.sf[ch];
  const int32_t bt = BandTableIndex(c);
  const int16_t* lb = tab::kLongBands[bt];
  const int16_t* sb = tab::kShortBands[bt];
  // Exponents are in hundredths of a power of two, so one step of globalGain is 2^(1/4). With
  // globalGain 214, scalefacScale 0, scalefactor 2 and no preflag the exponent is 100 - 50 * 2 =
  // 0, a gain of 1.
  const int32_t base = 25 * (g.globalGain - 210);
  const int32_t mult = g.scalefacScale ? 100 : 50;
  int32_t i = 0;
  if (!IsShort(g) || g.mixed) {
    const int32_t longEnd = IsShort(g) ? 36 : 576;
    for (int32_t band = 0; band < 22 && i < longEnd && i < count; ++band) {
      const int32_t pre = g.preflag ? tab::kPretab[band] : 0;
      const float gain = Pow2Hundredths(base - mult * (sf.l[band] + pre));
      const int32_t e = lb[band + 1] < longEnd ? lb[band + 1] : longEnd;
      for (; i < e; ++i) xr[i] = Dequant(is[i], gain);
    }
    // Finishing a band may have carried i past count. For a mixed block the short loop below tests
    // this value, and is skipped when the decoded lines end within the long part.
    i = longEnd < count ? longEnd : count;
  }
  if (IsShort(g)) {
    for (int32_t band = g.mixed ? 3 : 0; band < 13 && i < count; ++band) {
      const int32_t width = sb[band + 1] - sb[band];
      for (int32_t w = 0; w < 3; ++w) {
        // A step of subblockGain lowers the exponent by 200, a factor of 1/4, for that window
        // alone.
        const float gain = Pow2Hundredths(base - 200 * g.subblockGain[w] - mult * sf.s[band][w]);
        // As decoded, a band holds its three windows one after the other, so window w begins w *
        // width lines in.
        const int32_t start = 3 * sb[band] + w * width;
        for (int32_t k = 0; k < width; ++k)
          if (start + k < count) xr[start + k] = Dequant(is[start + k], gain);
      }
    }
    // Reorder: within each short band, interleave the three windows (line f of window w goes
    // to 3f + w) so that the IMDCT reads each subband's three windows side by side.
    float tmp[576];
    const int32_t firstBand = g.mixed ? 3 : 0;
    for (int32_t band = firstBand; band < 13; ++band) {
      const int32_t width = sb[band + 1] - sb[band];
      const int32_t start = 3 * sb[band];
      for (int32_t w = 0; w < 3; ++w)
        for (int32_t f = 0; f < width; ++f) tmp[start + 3 * f + w] = xr[start + w * width + f];
    }
    const int32_t from = 3 * sb[firstBand];
    std::memcpy(xr + from, tmp + from, sizeof(float) * (576 - from));
  }
}

void MidSide(float* l, float* r, int32_t from, int32_t to) {
  const float k = static_cast<float>(M_SQRT1_2);
  for (int32_t i = from; i < to; ++i) {
    // Both inputs are read before either output is stored, since the result replaces them in
    // place.
    const float m = l[i], s = r[i];
    l[i] = (m + s) * k;
    r[i] = (m - s) * k;
  }
}

// Intensity stereo of one band [from, to) with position pos; false when pos marks the band as
// not intensity-coded.
bool IntensityBand(const DecoderCore& c, float* l, float* r, int32_t from, int32_t to, int32_t pos,
                   int32_t illegal) {
  const DerivedTables& t = Tables();
  if (pos == illegal) return false;
  if (c.hdr.id) {
    // The ratio tables hold positions 0..6 only, while a scalefactor field can carry larger
    // values.
    if (pos < 0 || pos > 6) return false;
    // The left channel carries the shared signal and is split by ratio: position 0 puts all of it
    // on the right, 3 gives each side one half, and 6 practically all to the left.
    const float kl = t.isRatioL[pos], kr = t.isRatioR[pos];
    for (int32_t i = from; i < to; ++i) {
      const float v = l[i];
      l[i] = v * kl;
      r[i] = v * kr;
    }
  } else {
    // This is the low bit that ReadScalefactorsLsf shifts out; it selects the step 2^(-1/4) or
    // 2^(-1/2).
    const int32_t scale = c.gr[0][1].scalefacCompress & 1;
    float kl = 1.0f, kr = 1.0f;
    // Odd positions attenuate the left, even ones the right, and 0 leaves both at full level. With
    // scale 1, position 3 gives a left factor of (2^(-1/2))^2 = 0.5.
    if (pos & 1)
      kl = t.lsfIs[scale][((pos + 1) >> 1) & 31];
    else if (pos)
      kr = t.lsfIs[scale][(pos >> 1) & 31];
    for (int32_t i = from; i < to; ++i) {
      const float v = l[i];
      l[i] = v * kl;
      r[i] = v * kr;
    }
  }
  return true;
}

// Needs both channels requantized and short blocks reordered. Intensity applies above the right
// channel's last non-zero band, where its scalefactors serve as positions; the other bands get
// mid/side if that is on.
void Stereo(DecoderCore& c, int32_t gr) {
  const bool ms = c.hdr.mode == 1 && (c.hdr.modeExtension & 2);
  const bool intensity = c.hdr.mode == 1 && (c.hdr.modeExtension & 1);
  float* l = c.xr[0];
  float* r = c.xr[1];
  int32_t maxNz = c.nonzero[0] > c.nonzero[1] ? c.nonzero[0] : c.nonzero[1];
  if (!intensity) {
    if (ms) MidSide(l, r, 0, maxNz);
    // Mid/side can put values into either channel up to the larger count, so both take it.
    c.nonzero[0] = c.nonzero[1] = maxNz;
    return;
  }
  const GranuleInfo& g = c.gr[gr][1];
  const int32_t bt = BandTableIndex(c);
  const int16_t* lb = tab::kLongBands[bt];
  const int16_t* sb = tab::kShortBands[bt];
  const Scalefactors& sf = c.sf[1];
  const bool lsf = c.hdr.id == 0;
  auto longIllegal = [&](int32_t band) { return lsf ? c.isMax[1][band] : 7; };
  auto shortIllegal = [&](int32_t band) { return lsf ? c.isMaxShort[1][band] : 7; };

  auto longPart = [&](int32_t bandEnd, int32_t lineEnd) {
    // First band above the right channel's last non-zero line.
    int32_t last = -1;
    for (int32_t i = lineEnd - 1; i >= 0; --i)
      if (r[i] != 0.0f) {
        last = i;
        break;
      }
    // Stops at the band that holds `last`; the step after it moves to the band above. With
    // boundaries 0, 4, 8 and last = 5 this gives 1, then 2. A silent right channel leaves start at
    // 0, so all bands qualify.
    int32_t start = 0;
    while (start < bandEnd && lb[start + 1] <= last) ++start;
    if (last >= 0) ++start;
    for (int32_t band = 0; band < bandEnd; ++band) {
      const int32_t from = lb[band];
      const int32_t to = lb[band + 1] < lineEnd ? lb[band + 1] : lineEnd;
      bool done = false;
      if (band >= start) {
        // Band 21 has no scalefactor of its own and borrows position and limit from band 20.
        const int32_t src = band == 21 ? 20 : band;
        done = IntensityBand(c, l, r, from, to, sf.l[src], longIllegal(src));
      }
      // Also reached by bands above `start` whose position is the illegal one.
      if (!done && ms) MidSide(l, r, from, to);
    }
  };

  if (IsShort(g)) {
    const int32_t firstBand = g.mixed ? 3 : 0;
    bool anyShortNonzero = false;
    for (int32_t w = 0; w < 3; ++w) {
      // Each window finds its own start, and keeps this one when it has no right-channel values at
      // all.
      int32_t start = firstBand;
      for (int32_t band = 12; band >= firstBand; --band) {
        const int32_t width = sb[band + 1] - sb[band];
        bool nz = false;
        // Lines of one window lie three apart after the reordering in Requantize.
        for (int32_t f = 0; f < width && !nz; ++f) nz = r[3 * sb[band] + 3 * f + w] != 0.0f;
        if (nz) {
          start = band + 1;
          anyShortNonzero = true;
          break;
        }
      }
      for (int32_t band = firstBand; band < 13; ++band) {
        const int32_t width = sb[band + 1] - sb[band];
        bool done = false;
        if (band >= start) {
          const int32_t src = band == 12 ? 11 : band;
          const int32_t pos = sf.s[src][w];
          const int32_t ill = shortIllegal(src);
          if (pos != ill) {
            done = true;
            for (int32_t f = 0; f < width; ++f) {
              // One line per call, because the neighbouring lines belong to the other two windows.
              const int32_t i = 3 * sb[band] + 3 * f + w;
              IntensityBand(c, l, r, i, i + 1, pos, ill);
            }
          }
        }
        if (!done && ms)
          for (int32_t f = 0; f < width; ++f) {
            const int32_t i = 3 * sb[band] + 3 * f + w;
            MidSide(l, r, i, i + 1);
          }
      }
    }
    if (g.mixed) {
      // The long part of a mixed block is intensity-coded only when no short band above it
      // carries right-channel values.
      if (!anyShortNonzero) {
        int32_t bands = 0;
        while (lb[bands + 1] <= 36) ++bands;
        longPart(bands, 36);
      } else if (ms) {
        MidSide(l, r, 0, 36);
      }
    }
  } else {
    longPart(22, 576);
  }
  // Intensity fills the right channel above its own last value, so its former count no longer
  // bounds the non-zero lines.
  c.nonzero[0] = c.nonzero[1] = 576;
}

void AliasReduce(DecoderCore& c, int32_t ch, const GranuleInfo& g) {
  if (IsShort(g) && !g.mixed) return;
  const DerivedTables& t = Tables();
  float* x = c.xr[ch];
  // In a mixed block only the border between subbands 0 and 1 has long blocks on both sides.
  int32_t limit = IsShort(g) ? 2 : 32;
  int32_t nz = c.nonzero[ch];
  for (int32_t sb = 1; sb < limit && 18 * sb - 8 < nz; ++sb) {
    float* p = x + 18 * sb;
    for (int32_t i = 0; i < 8; ++i) {
      const float bu = p[-1 - i], bd = p[i];
      p[-1 - i] = bu * t.aliasCs[i] - bd * t.aliasCa[i];
      p[i] = bd * t.aliasCs[i] + bu * t.aliasCa[i];
    }
    // The butterflies spread values upwards across the border; in the case of 30 lines the count
    // grows to 44, and Hybrid must see that or it would skip subband 2.
    if (18 * sb + 8 > c.nonzero[ch]) c.nonzero[ch] = 18 * sb + 8;
  }
  if (c.nonzero[ch] > 576) c.nonzero[ch] = 576;
}

// Long-block IMDCT of one subband, windowed and overlap-added in the same pass: the first half
// plus the overlap goes to the time slots (negated where the frequency inversion asks, `sign`
// -1), the second half becomes the next overlap.
void ImdctLongOverlap(ImdctKernel kernel, const DerivedTables& t, const float* in, const float* win,
                      float* ov, float (*out)[32], int32_t sb, float sign) {
  alignas(16) float y[20];
  kernel(t.imdctLong, in, y);
  // y[0..8] are x(0..8), y[9..17] are x(18..26).
  for (int32_t i = 0; i < 9; ++i) {
    const float a = y[i] * win[i];
    // Uses x(17 - i) = -x(i), so nine transform outputs serve all 18 time slots.
    const float b = -y[i] * win[17 - i];
    out[i][sb] = (a + ov[i]) * (i & 1 ? sign : 1.0f);
    out[17 - i][sb] = (b + ov[17 - i]) * ((17 - i) & 1 ? sign : 1.0f);
    // The old overlap at i and 17 - i must have been read by the two outputs above before it is
    // replaced here. The symmetry x(35 - i) = x(18 + i) lets one output fill both places.
    ov[i] = y[9 + i] * win[18 + i];
    ov[17 - i] = y[9 + i] * win[35 - i];
  }
}

void ImdctShort(const DerivedTables& t, const float* in, float* out36) {
  for (int32_t i = 0; i < 36; ++i) out36[i] = 0.0f;
  for (int32_t w = 0; w < 3; ++w) {
    alignas(16) float y[8] = {};
    for (int32_t k = 0; k < 6; ++k) {
      // Takes every third line, matching the interleaved order that Requantize leaves.
      const float v = in[3 * k + w];
      const float* ck = t.imdctShort[k];
      for (int32_t j = 0; j < 8; ++j) y[j] += v * ck[j];
    }
    float x[12];
    for (int32_t i = 0; i < 3; ++i) {
      x[i] = y[i];
      x[5 - i] = -y[i];
      x[6 + i] = y[3 + i];
      x[11 - i] = y[3 + i];
    }
    // The three 12-sample windows land at 6..17, 12..23 and 18..29 and add where they overlap;
    // samples 0..5 and 30..35 stay zero.
    for (int32_t i = 0; i < 12; ++i) out36[6 + 6 * w + i] += x[i] * t.windowShort[i];
  }
}

// Hybrid synthesis of one channel's granule into time slots: out[t][sb].
void Hybrid(DecoderCore& c, int32_t ch, const GranuleInfo& g, float (*out)[32]) {
  const DerivedTables& t = Tables();
  const ImdctKernel kernel = ActiveImdct();
  const float* x = c.xr[ch];
  // Rounded up to whole subbands: 44 lines give 61 / 18 = 3.
  const int32_t nzsb = (c.nonzero[ch] + 17) / 18;
  for (int32_t sb = 0; sb < 32; ++sb) {
    float* ov = c.overlap[ch][sb];
    if (sb >= nzsb) {
      for (int32_t i = 0; i < 18; ++i) {
        // The transform of an all-zero subband is zero, so only the old overlap comes out and the
        // next one is empty. The inversion at the end of the loop still applies.
        out[i][sb] = ov[i];
        ov[i] = 0.0f;
      }
    } else if (IsShort(g) && !(g.mixed && sb < 2)) {
      float r[36];
      ImdctShort(t, x + 18 * sb, r);
      for (int32_t i = 0; i < 18; ++i) {
        out[i][sb] = r[i] + ov[i];
        ov[i] = r[18 + i];
      }
    } else {
      // The two lowest subbands of a mixed block use the normal long window, whatever the block
      // type says.
      const int32_t type = (g.windowSwitching && !(g.mixed && sb < 2)) ? g.blockType : 0;
      ImdctLongOverlap(kernel, t, x + 18 * sb, t.window[type == 2 ? 0 : type], ov, out, sb,
                       sb & 1 ? -1.0f : 1.0f);
      continue;  // already inverted
    }
    // Odd time slots of odd subbands are negated ahead of the synthesis filter; the long path has
    // done this already through `sign`.
    if (sb & 1)
      for (int32_t i = 1; i < 18; i += 2) out[i][sb] = -out[i][sb];
  }
}

}  // namespace

int32_t MainDataLength(const FrameHeader& h, int32_t channels, int32_t freeFrameBytes) {
  const bool lsf = h.id == 0;
  int32_t len;
  if (h.bitrateIndex == 0) {
    if (freeFrameBytes <= 0) return -1;
    len = freeFrameBytes;  // measured in bytes, for either ID
  } else {
    const int32_t bitrate = tab::kBitRate[h.id & 1][2][h.bitrateIndex & 15];
    const int32_t fs =
        tab::kSampleRate[h.id & 1][h.samplingFrequency == 3 ? 0 : h.samplingFrequency & 3];
    // The bit rate is in kbit/s: 128 at 44100 Hz gives 417 after truncation. An MPEG-1 stereo
    // frame without padding or checksum then keeps 417 - 32 - 4 = 381 bytes of main data.
    len = 144000 * bitrate / fs;
    if (lsf) len /= 2;
  }
  // Takes off the side information, whose size depends on version and channel count; the 4-byte
  // header and, when protection is 0, the 2-byte checksum follow.
  len -= lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
  len += h.padding;
  len -= 4;
  if (h.protection == 0) len -= 2;
  return len;
}

void DecodeLayer3(DecoderCore& c) {
  const bool lsf = c.hdr.id == 0;
  const int32_t nch = c.channels;
  ReadSideInfo(c);
  if (c.eof) return;

  const int32_t len = MainDataLength(c.hdr, nch, c.freeFrameBytes);
  // The forbidden bit-rate index, and free format before its length is known, leave no length to
  // go by: the frame is skipped.
  if (len < 0) return;

  AppendMainData(c, len);
  // Main data starts on a byte boundary, so a partly read last byte counts as used.
  int32_t used = (c.resBitsRead + 7) >> 3;
  c.resBitsRead = used * 8;
  // Bytes between the last read position and the start of this frame's data, which lies
  // mainDataBegin bytes before the newly appended part. With 1000 appended, 200 back and 750 used,
  // 50 are skipped. This must use resAppended before len is added.
  const int32_t skip = c.resAppended - c.mainDataBegin - used;
  if (used > kReservoirSize) {
    // Both counters drop by the same amount, which keeps them from growing without bound and
    // leaves their distance, and so `skip`, unchanged.
    c.resAppended -= kReservoirSize;
    c.resBitsRead -= kReservoirSize * 8;
  }
  // Done before the test on skip, so that the data of a frame that cannot be decoded still counts
  // for the back reference of the next one.
  c.resAppended += len;
  if (skip < 0) return;  // main data not (or no longer) held: no samples from this frame
  c.resBitsRead += skip * 8;

  ResReader r{c.res, c.resBitsRead};
  int32_t is[576];
  alignas(16) float slots[2][18][32];
  const int32_t ngr = lsf ? 1 : 2;
  for (int32_t gr = 0; gr < ngr; ++gr) {
    for (int32_t ch = 0; ch < nch; ++ch) {
      GranuleInfo& g = c.gr[gr][ch];
      const int32_t start = r.pos;
      // The length covers scalefactors and Huffman data together, so it is measured from before
      // the scalefactors.
      const int32_t end = start + g.part23Length;
      if (lsf)
        ReadScalefactorsLsf(c, r, ch);
      else
        ReadScalefactorsMpeg1(c, r, gr, ch);
      const int32_t count = ReadHuffman(c, r, g, end, is);
      // Whatever decoding consumed, the next channel starts where the side information says. This
      // passes over stuffing bits and keeps a damaged channel from shifting those after it.
      r.pos = end;
      std::memset(c.xr[ch], 0, sizeof(c.xr[ch]));
      Requantize(c, g, ch, is, count, c.xr[ch]);
      // Reordered short blocks spread the values over the whole granule.
      c.nonzero[ch] = IsShort(g) ? 576 : count;
    }
    // Runs once both channels are requantized and before alias reduction, which works on the final
    // left and right spectra.
    if (nch == 2) Stereo(c, gr);
    for (int32_t ch = 0; ch < nch; ++ch) {
      AliasReduce(c, ch, c.gr[gr][ch]);
      Hybrid(c, ch, c.gr[gr][ch], slots[ch]);
    }
    for (int32_t t = 0; t < 18; ++t)
      SynthesizeSlotL3(c, slots[0][t], nch == 2 ? slots[1][t] : nullptr);
  }
  // Kept for the next frame, which works out from it how many bytes to skip.
  c.resBitsRead = r.pos;
}

}  // namespace garnet
