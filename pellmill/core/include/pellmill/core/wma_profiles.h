// The WMA encoder's profile collection: the names the preferences page lists (and stores as
// "OUTWMAPROFILE") and the bit rate each one encodes at. The sample rate and channels always come
// from the chosen format entry; a profile only sets the bit rate. Header only, so the encoder
// component and the core share one table without linking each other.
#pragma once

#include <cstdint>
#include <cstring>

namespace pellmill {

struct WmaProfile {
  const char* name;
  int32_t bit_rate;  // bits per second
};

inline constexpr WmaProfile kWmaProfiles[] = {
    {"Music 192 kbit/s", 192000}, {"Music 160 kbit/s", 160000}, {"Music 128 kbit/s", 128000},
    {"Music 96 kbit/s", 96000},   {"Music 64 kbit/s", 64000},   {"Speech 48 kbit/s", 48000},
    {"Speech 32 kbit/s", 32000},
};
inline constexpr int kWmaProfileCount = sizeof kWmaProfiles / sizeof kWmaProfiles[0];

// Used when the job names no profile, or one that is not in the collection.
inline constexpr int32_t kWmaDefaultStereoBitRate = 128000;
inline constexpr int32_t kWmaDefaultMonoBitRate = 64000;

// The profile whose name equals name exactly, or null.
inline const WmaProfile* FindWmaProfile(const char* name) {
  if (!name) return nullptr;
  for (const WmaProfile& p : kWmaProfiles) {
    if (std::strcmp(p.name, name) == 0) return &p;
  }
  return nullptr;
}

}  // namespace pellmill
