// Constants, code tables and the coefficient layout of the DAC stream, shared by the decoder
// (basalt) and the encoder (shale) so that both sides derive the same layout from a header.
#ifndef BASALT_DAC_FORMAT_H
#define BASALT_DAC_FORMAT_H

#include <cstdint>

namespace dac {

inline constexpr uint32_t kSync = 0xDAC;
inline constexpr int kMaxBlockLength = 256;  // h for a 512-point transform
inline constexpr int kMaxTransform = 512;
inline constexpr int kMaxChannels = 16;  // 15 channels plus the extra channel
inline constexpr int kMaxUpperBands = 16;
inline constexpr int kMaxGroups = 12;   // codedCount / (codedCount / 6) never exceeds 11
inline constexpr int kTableCount = 32;  // packed tables 1..31; 0 means "nothing coded"
inline constexpr int kMaxPackedTable = 31;
inline constexpr int kMaxValueTable = 35;  // ReadValue(t) reads table t - 4 at most
inline constexpr int kMaxExponent = 32;
inline constexpr int kMaxSmall = 18;  // largest value of the small-number code

// Width in bits of one code word of packed table t and the number of base-(t+1) digits it holds.
struct PackedTable {
  uint8_t bits;
  uint8_t count;
};
inline constexpr PackedTable kPackedTables[kTableCount] = {
    {0, 0},  {1, 1},  {8, 5},  {2, 1},  {7, 3},  {13, 5}, {17, 6}, {3, 1},
    {16, 5}, {10, 3}, {14, 4}, {18, 5}, {26, 7}, {23, 6}, {4, 1},  {4, 1},
    {25, 6}, {21, 5}, {17, 4}, {13, 3}, {22, 5}, {9, 2},  {23, 5}, {23, 5},
    {14, 3}, {19, 4}, {24, 5}, {29, 6}, {5, 1},  {5, 1},  {5, 1},  {5, 1},
};

// First half of the 512-point Kaiser-Bessel-derived window (alpha 5), five decimal places; the
// same values as the window of the ATSC A/52 standard.
extern const float kWindow512[256];

// Fixed header fields, as they sit in the first 48 bits.
struct HeaderFields {
  int rateFamily = 0;
  int rateIndex = 0;
  int baseRate = 0;
  int channelCount = 0;
  int layoutCode = 0;
  int extraChannel = 0;
  int shortBlocks = 0;
  int textSizeCode = 0;
  int refinementLayers = 0;
  int gainShift = 0;
  int bandwidthCode = 0;
};

// Sample rate of a header, 0 for the invalid family.
int SampleRate(int rateFamily, int rateIndex, int baseRate);
// Transform length n for a sample rate (64 .. 512).
int TransformLength(int sampleRate, bool shortBlocks);
// Nominal bit rate reported for a header.
int32_t NominalBitRate(int refinementLayers, int bandwidthCode, int gainShift);

struct Layout {
  int codedCount = 0;
  int groupWidth = 0;
  int fullGroups = 0;  // F
  int lastGroupWidth = 0;
  int groupCount = 0;  // G = F + 1
  int bandCount = 0;   // B
  int bandWidth[kMaxUpperBands] = {};
  int bandStart[kMaxUpperBands + 1] = {};
};

// Split h coefficients into low-region groups and upper bands. Returns false when the layout
// cannot be formed (a group width of 0, i.e. fewer than 6 coded coefficients, or a rate of 0).
bool ComputeLayout(int sampleRate, int blockLength, int bandwidthCode, Layout* layout);

}  // namespace dac

#endif
