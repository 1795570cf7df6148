// Constant tables of the MPEG audio standards (one file per table, each naming its source) and the
// process-wide tables derived from them.
#ifndef GARNET_TABLES_H
#define GARNET_TABLES_H

#include <cstdint>

namespace garnet::tab {

// Frame header: bit rates in kbit/s by [ID][layer - 1][bitrate_index] (index 15 forbidden: 0),
// sample rates in Hz by [ID][sampling_frequency].
extern const int16_t kBitRate[2][3][16];
extern const int32_t kSampleRate[2][4];

// Layers I and II: scalefactors by index 0..62 (63 entries, index 63 is unused and reads 0).
extern const double kScaleFactor[64];

// Layer II quantization classes: number of levels, bits per code (grouped codes carry three
// samples), grouped flag and the requantization constants C and D.
struct QuantClass {
  int32_t levels;
  int32_t bits;
  int32_t grouped;
  double c;
  double d;
};
extern const QuantClass kQuantClass[17];

// Layer II allocation tables: per subband the width of the allocation field and, for every
// allocation value, the quantization class (-1: not allocated).
struct AllocTable {
  int32_t sblimit;
  uint8_t nbal[32];
  int8_t cls[32][16];
};
enum { kAllocB2a = 0, kAllocB2b, kAllocB2c, kAllocB2d, kAllocLsf, kAllocCount };
extern const AllocTable kAllocTables[kAllocCount];

// Synthesis window D[0..511].
extern const double kSynthWindow[512];

// Layer III scalefactor band boundaries, by the 6 sample rates in the order 44100, 48000, 32000,
// 22050, 24000, 16000: 23 long-block boundaries and 14 short-block boundaries.
extern const int16_t kLongBands[6][23];
extern const int16_t kShortBands[6][14];

// Layer III: pretab, slen pairs of scalefac_compress (MPEG-1), the MPEG-2 scalefactor partitions,
// the alias-reduction coefficients c_i.
extern const uint8_t kPretab[22];
extern const uint8_t kSlen[2][16];
extern const uint8_t kLsfPartitions[6][3][4];
extern const double kAliasC[8];

// Layer III Huffman codes: size 0 means "all zero" (tables 0, 4 and 14).
struct HuffCodeSet {
  int32_t size;
  const uint16_t* codes;
  const uint8_t* bits;
  int32_t linbits;
};
extern const HuffCodeSet kHuffPairSets[32];
extern const HuffCodeSet kHuffQuadSets[2];

}  // namespace garnet::tab

#endif
