/*
 * Turns the header numbers of a DAC stream into the figures needed to code its blocks. The sample
 * rate comes first, because the transform length and the coefficient split both depend on it; half
 * the transform length is the h that ComputeLayout takes. The functions use integer arithmetic and
 * keep no state, so equal header fields give equal layouts. An invalid rate family becomes a rate
 * of 0, which ComputeLayout refuses.
 */
#include "dac_format.h"

#include <algorithm>

namespace dac {

// The squares of entries i and 255 - i add up to 1 within rounding, for example 0.70269 and
// 0.71150 in the middle. Overlapped blocks rely on this to add back to the original level, so an
// entry cannot be changed alone.
const float kWindow512[256] = {
    0.00014f, 0.00024f, 0.00037f, 0.00051f, 0.00067f, 0.00086f, 0.00107f, 0.00130f, 0.00157f,
    0.00187f, 0.00220f, 0.00256f, 0.00297f, 0.00341f, 0.00390f, 0.00443f, 0.00501f, 0.00564f,
    0.00632f, 0.00706f, 0.00785f, 0.00871f, 0.00962f, 0.01061f, 0.01166f, 0.01279f, 0.01399f,
    0.01526f, 0.01662f, 0.01806f, 0.01959f, 0.02121f, 0.02292f, 0.02472f, 0.02662f, 0.02863f,
    0.03073f, 0.03294f, 0.03527f, 0.03770f, 0.04025f, 0.04292f, 0.04571f, 0.04862f, 0.05165f,
    0.05481f, 0.05810f, 0.06153f, 0.06508f, 0.06878f, 0.07261f, 0.07658f, 0.08069f, 0.08495f,
    0.08935f, 0.09389f, 0.09859f, 0.10343f, 0.10842f, 0.11356f, 0.11885f, 0.12429f, 0.12988f,
    0.13563f, 0.14152f, 0.14757f, 0.15376f, 0.16011f, 0.16661f, 0.17325f, 0.18005f, 0.18699f,
    0.19407f, 0.20130f, 0.20867f, 0.21618f, 0.22382f, 0.23161f, 0.23952f, 0.24757f, 0.25574f,
    0.26404f, 0.27246f, 0.28100f, 0.28965f, 0.29841f, 0.30729f, 0.31626f, 0.32533f, 0.33450f,
    0.34376f, 0.35311f, 0.36253f, 0.37204f, 0.38161f, 0.39126f, 0.40096f, 0.41072f, 0.42054f,
    0.43040f, 0.44030f, 0.45023f, 0.46020f, 0.47019f, 0.48020f, 0.49022f, 0.50025f, 0.51028f,
    0.52031f, 0.53033f, 0.54033f, 0.55031f, 0.56026f, 0.57019f, 0.58007f, 0.58991f, 0.59970f,
    0.60944f, 0.61912f, 0.62873f, 0.63827f, 0.64774f, 0.65713f, 0.66643f, 0.67564f, 0.68476f,
    0.69377f, 0.70269f, 0.71150f, 0.72019f, 0.72877f, 0.73723f, 0.74557f, 0.75378f, 0.76186f,
    0.76981f, 0.77762f, 0.78530f, 0.79283f, 0.80022f, 0.80747f, 0.81457f, 0.82151f, 0.82831f,
    0.83496f, 0.84145f, 0.84779f, 0.85398f, 0.86001f, 0.86588f, 0.87160f, 0.87716f, 0.88257f,
    0.88782f, 0.89291f, 0.89785f, 0.90264f, 0.90728f, 0.91176f, 0.91610f, 0.92028f, 0.92432f,
    0.92822f, 0.93197f, 0.93558f, 0.93906f, 0.94240f, 0.94560f, 0.94867f, 0.95162f, 0.95444f,
    0.95713f, 0.95971f, 0.96217f, 0.96451f, 0.96674f, 0.96887f, 0.97089f, 0.97281f, 0.97463f,
    0.97635f, 0.97799f, 0.97953f, 0.98099f, 0.98236f, 0.98366f, 0.98488f, 0.98602f, 0.98710f,
    0.98811f, 0.98905f, 0.98994f, 0.99076f, 0.99153f, 0.99225f, 0.99291f, 0.99353f, 0.99411f,
    0.99464f, 0.99513f, 0.99558f, 0.99600f, 0.99639f, 0.99674f, 0.99706f, 0.99736f, 0.99763f,
    0.99788f, 0.99811f, 0.99831f, 0.99850f, 0.99867f, 0.99882f, 0.99895f, 0.99908f, 0.99919f,
    0.99929f, 0.99938f, 0.99946f, 0.99953f, 0.99959f, 0.99965f, 0.99969f, 0.99974f, 0.99978f,
    0.99981f, 0.99984f, 0.99986f, 0.99988f, 0.99990f, 0.99992f, 0.99993f, 0.99994f, 0.99995f,
    0.99996f, 0.99997f, 0.99998f, 0.99998f, 0.99998f, 0.99999f, 0.99999f, 0.99999f, 0.99999f,
    1.00000f, 1.00000f, 1.00000f, 1.00000f, 1.00000f, 1.00000f, 1.00000f, 1.00000f, 1.00000f,
    1.00000f, 1.00000f, 1.00000f, 1.00000f,
};

// Index 5 of family 0 gives 48000, index 3 of family 1 gives 44100. baseRate matters only for
// family 3.
int SampleRate(int rateFamily, int rateIndex, int baseRate) {
  switch (rateFamily) {
    case 0:
      return 8000 * (rateIndex + 1);
    case 1:
      return 11025 * (rateIndex + 1);
    case 3:
      return baseRate * (rateIndex + 1);
    default:
      return 0;
  }
}

int TransformLength(int sampleRate, bool shortBlocks) {
  // The limits belong to the longer transform: exactly 20000 gives 256 and exactly 40000 gives
  // 512.
  int n = sampleRate < 20000 ? 128 : (sampleRate < 40000 ? 256 : 512);
  return shortBlocks ? n / 2 : n;
}

int32_t NominalBitRate(int refinementLayers, int bandwidthCode, int gainShift) {
  switch (refinementLayers) {
    case 0:
      return 75000 + 1300 * bandwidthCode - 2100 * gainShift;
    case 1:
      return 100000 + 1600 * bandwidthCode - 3100 * gainShift;
    case 2:
      return 116000;
    default:
      return 140000;
  }
}

// Works on a local Layout, so *out stays untouched when the result is false. Example: rate 48000,
// h 256 and code 20 give 120 coded coefficients in 6 groups of 20, and 136 left for the upper
// bands.
bool ComputeLayout(int sampleRate, int h, int bandwidthCode, Layout* out) {
  Layout l;
  if (sampleRate <= 0 || h <= 0 || h > kMaxBlockLength) return false;
  // 64-bit: 375 * 256 * 167 fits in 32 bits, but a hostile rate must not matter.
  int64_t coded = (int64_t{375} * h * (bandwidthCode + 40)) / sampleRate;
  // Low rates can ask for more than the block holds: rate 8000, h 64 and code 40 give 240, cut to
  // 64, which leaves no upper bands.
  l.codedCount = static_cast<int>(std::min<int64_t>(coded, h));
  l.groupWidth = l.codedCount / 6;
  if (l.groupWidth == 0) return false;
  l.fullGroups = (l.codedCount - l.groupWidth) / l.groupWidth;
  // The last group also takes the division remainder: 64 coefficients make five groups of 10 and a
  // last one of 14.
  l.lastGroupWidth = l.codedCount - l.fullGroups * l.groupWidth;
  l.groupCount = l.fullGroups + 1;
  if (l.groupCount > kMaxGroups) return false;

  const int rest = h - l.codedCount;
  l.bandCount = 0;
  if (rest > 0) {
    // Widths grow by one per band. A rest of 136 starts at 3 and fits 14 bands, 3 to 16, with a
    // sum of 133.
    int m = std::max(rest / 32 - 1, 1);
    int sum = 0;
    int b = 0;
    while (b < kMaxUpperBands && sum + m <= rest) {
      l.bandWidth[b] = m;
      sum += m;
      ++m;
      ++b;
    }
    l.bandCount = b;
    int left = rest - sum;
    if (left / 2 != 0) {
      // The lowest bands get one extra coefficient each, and the highest share what remains. With
      // 3 left over, c1 is 0 and the top band grows from 16 to 19.
      const int c1 = std::min(left / 4, b / 2);
      for (int j = 0; j < c1; ++j) ++l.bandWidth[j];
      left = rest - sum - c1;
      const int c2 = std::min(left / 2, b / 2);
      if (c2 != 0) {
        // The remainder of this division is not handed out, so the bands can end short of h.
        int v = left / c2;
        for (int j = 0; j < c2 && left != 0; ++j) {
          left -= v;
          l.bandWidth[b - 1 - j] += v;
          if (v > left) v = left;
        }
      }
    }
  }
  // bandStart holds one entry more than there are bands; the last one marks the end of the top
  // band.
  l.bandStart[0] = l.codedCount;
  for (int b = 0; b < l.bandCount; ++b) l.bandStart[b + 1] = l.bandStart[b] + l.bandWidth[b];
  *out = l;
  return true;
}

}  // namespace dac
