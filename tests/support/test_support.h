// Helpers shared by tests: scratch folders and WAV fixtures written byte by byte.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pellmill::test {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  // mkdtemp replaces the X characters in place, so it gets a writable copy ending in NUL instead
  // of the string itself. If it fails, path_ stays empty and operator/ gives paths directly under
  // the root, such as "/a.wav".
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pellmill-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    path_ = mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    // An empty path_ means no folder was made, so nothing is removed. The error_code overload
    // reports a failed removal through ec, where the throwing one would end the program from a
    // destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, while the other object may still be using
  // it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Gives bare names of direct children only, in the unspecified order of directory_iterator, so
  // sort them before comparing with a fixed list.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

inline bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

inline std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator takes the bytes raw, without skipping white space. A file that cannot be
  // opened gives an empty vector, just as an empty file does.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void PutLe16(std::vector<unsigned char>& v, uint16_t x) {
  v.push_back(static_cast<unsigned char>(x));
  v.push_back(static_cast<unsigned char>(x >> 8));
}
inline void PutLe32(std::vector<unsigned char>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
inline uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Le32(const unsigned char* p) {
  // Each byte is widened before the shift, because p[3] << 24 in int would overflow from 0x80 up.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The bytes of a canonical PCM WAV file holding pcm.
inline std::vector<unsigned char> PcmWav(uint32_t rate, uint16_t channels, uint16_t bits,
                                         const std::vector<unsigned char>& pcm) {
  std::vector<unsigned char> v = {'R', 'I', 'F', 'F'};
  v.reserve(44 + pcm.size());
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36.
  PutLe32(v, static_cast<uint32_t>(36 + pcm.size()));
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe32(v, 16);
  PutLe16(v, 1);
  PutLe16(v, channels);
  PutLe32(v, rate);
  // Bytes per second: 16-bit stereo at 44100 has align 4, which gives 176400.
  PutLe32(v, rate * align);
  PutLe16(v, align);
  PutLe16(v, bits);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  PutLe32(v, static_cast<uint32_t>(pcm.size()));
  v.insert(v.end(), pcm.begin(), pcm.end());
  return v;
}

// 16-bit PCM: frames of a slow ramp plus a tone, different on each channel.
inline std::vector<unsigned char> TonePcm16(size_t frames, uint16_t channels) {
  std::vector<unsigned char> pcm;
  pcm.reserve(frames * channels * 2);
  for (size_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      // A sawtooth from -30000 to 29999, which fits 16 bits. The step is 37 on channel 0 and 48 on
      // channel 1, so frame 1 holds -29963 and -29952 and swapped channels show up.
      int v = static_cast<int>((i * (37 + 11 * c)) % 60000) - 30000;
      pcm.push_back(static_cast<unsigned char>(v));
      pcm.push_back(static_cast<unsigned char>(v >> 8));
    }
  }
  return pcm;
}

inline void WriteWav(const std::string& path, uint32_t rate, uint16_t channels, uint16_t bits,
                     const std::vector<unsigned char>& pcm) {
  auto bytes = PcmWav(rate, channels, bits, pcm);
  WriteFile(path, bytes.data(), bytes.size());
}

}  // namespace pellmill::test
