#include "job_tags.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pellmill::server {

namespace {

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

void PutSyncsafe(std::vector<unsigned char>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[at + i] = static_cast<unsigned char>((value >> (21 - 7 * i)) & 0x7F);
}

void PutLe32(std::vector<unsigned char>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> JobTagPairs(const ConvertJob& job) {
  const ConvertJobTags& t = job.tags;
  const std::pair<const char*, std::string> all[] = {
      {"title", FieldText(t.title)},     {"artist", FieldText(t.artist)},
      {"album", FieldText(t.album)},     {"genre", FieldText(t.genre)},
      {"date", FieldText(t.year)},       {"track", FieldText(t.track)},
      {"comment", FieldText(t.comment)}, {"copyright", FieldText(t.copyright)}};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, value] : all) {
    if (value.find_first_not_of(' ') != std::string::npos) pairs.emplace_back(key, value);
  }
  for (auto& pair : JobGainPairs(job)) pairs.push_back(std::move(pair));
  return pairs;
}

std::vector<std::pair<std::string, std::string>> JobGainPairs(const ConvertJob& job) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!(job.reserved & CONVERT_JOB_OPTION_REPLAYGAIN)) return pairs;
  const ConvertJobGain& g = job.gain;
  char text[32];
  if (job.outputKind == OUTPUT_KIND_OPUS) {
    // Players add these to the header's output gain, which stays 0.
    auto q78 = [&](int32_t centi_db) {
      const long v = std::lround((centi_db / 100.0 - 5.0) * 256.0);
      std::snprintf(text, sizeof text, "%ld", std::clamp(v, -32768L, 32767L));
      return std::string(text);
    };
    if (g.flags & CONVERT_JOB_GAIN_TRACK) pairs.emplace_back("R128_TRACK_GAIN", q78(g.trackGain));
    if (g.flags & CONVERT_JOB_GAIN_ALBUM) pairs.emplace_back("R128_ALBUM_GAIN", q78(g.albumGain));
    return pairs;
  }
  if (job.outputKind != OUTPUT_KIND_MP3 && job.outputKind != OUTPUT_KIND_FLAC &&
      job.outputKind != OUTPUT_KIND_OGG) {
    return pairs;
  }
  auto gain = [&](int32_t centi_db) {
    std::snprintf(text, sizeof text, "%.2f dB", centi_db / 100.0);
    return std::string(text);
  };
  auto peak = [&](uint32_t millionths) {
    std::snprintf(text, sizeof text, "%.6f", millionths / 1e6);
    return std::string(text);
  };
  if (g.flags & CONVERT_JOB_GAIN_TRACK) {
    pairs.emplace_back("REPLAYGAIN_TRACK_GAIN", gain(g.trackGain));
    pairs.emplace_back("REPLAYGAIN_TRACK_PEAK", peak(g.trackPeak));
  }
  if (g.flags & CONVERT_JOB_GAIN_ALBUM) {
    pairs.emplace_back("REPLAYGAIN_ALBUM_GAIN", gain(g.albumGain));
    pairs.emplace_back("REPLAYGAIN_ALBUM_PEAK", peak(g.albumPeak));
  }
  return pairs;
}

std::vector<unsigned char> Id3v24Tag(const std::vector<std::pair<std::string, std::string>>& tags) {
  static const struct {
    const char* key;
    const char* frame;
  } kFrames[] = {{"title", "TIT2"}, {"artist", "TPE1"}, {"album", "TALB"},   {"genre", "TCON"},
                 {"date", "TDRC"},  {"track", "TRCK"},  {"comment", "COMM"}, {"copyright", "TCOP"}};
  std::vector<unsigned char> out(10, 0);
  for (const auto& [key, value] : tags) {
    const char* id = nullptr;
    for (const auto& f : kFrames) {
      if (key == f.key) id = f.frame;
    }
    const bool user_text = key.rfind("REPLAYGAIN_", 0) == 0;
    if (user_text) id = "TXXX";
    if (!id) continue;
    std::vector<unsigned char> body;
    body.push_back(3);  // UTF-8
    // A comment has a language and an empty short description before its text.
    if (std::strcmp(id, "COMM") == 0) body.insert(body.end(), {'e', 'n', 'g', 0});
    // A user text frame names itself before its value.
    if (user_text) {
      body.insert(body.end(), key.begin(), key.end());
      body.push_back(0);
    }
    body.insert(body.end(), value.begin(), value.end());
    const size_t at = out.size();
    out.resize(at + 10);
    std::memcpy(&out[at], id, 4);
    PutSyncsafe(out, at + 4, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  if (out.size() == 10) return {};
  std::memcpy(out.data(), "ID3", 3);
  out[3] = 4;  // version 2.4.0, no flags
  PutSyncsafe(out, 6, static_cast<uint32_t>(out.size() - 10));
  return out;
}

std::vector<unsigned char> RiffInfoChunk(
    const std::vector<std::pair<std::string, std::string>>& tags) {
  static const struct {
    const char* key;
    const char* id;
  } kIds[] = {{"title", "INAM"}, {"artist", "IART"}, {"album", "IPRD"},   {"genre", "IGNR"},
              {"date", "ICRD"},  {"track", "ITRK"},  {"comment", "ICMT"}, {"copyright", "ICOP"}};
  std::vector<unsigned char> out = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'N', 'F', 'O'};
  for (const auto& [key, value] : tags) {
    const char* id = nullptr;
    for (const auto& k : kIds) {
      if (key == k.key) id = k.id;
    }
    if (!id) continue;
    const size_t at = out.size();
    const uint32_t size = static_cast<uint32_t>(value.size() + 1);
    out.resize(at + 8);
    std::memcpy(&out[at], id, 4);
    PutLe32(out, at + 4, size);
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0);
    if (size & 1u) out.push_back(0);
  }
  if (out.size() == 12) return {};
  PutLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

bool PrependToFile(const std::string& path, const std::vector<unsigned char>& bytes,
                   std::string* reason) {
  if (bytes.empty()) return true;
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  auto fail = [&](const char* what) {
    *reason = std::string(what) + " " + path + ": " + std::strerror(errno);
    if (f) std::fclose(f);
    return false;
  };
  if (!f) return fail("cannot open");
  if (std::fseek(f, 0, SEEK_END) != 0) return fail("cannot read");
  long end = std::ftell(f);
  if (end < 0) return fail("cannot read");
  // From the end backwards, so that no block is overwritten before it has moved.
  std::vector<unsigned char> block(1 << 20);
  const long shift = static_cast<long>(bytes.size());
  while (end > 0) {
    const long n = std::min<long>(end, static_cast<long>(block.size()));
    const long from = end - n;
    if (std::fseek(f, from, SEEK_SET) != 0 ||
        std::fread(block.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      return fail("cannot read");
    }
    if (std::fseek(f, from + shift, SEEK_SET) != 0 ||
        std::fwrite(block.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      return fail("cannot write");
    }
    end = from;
  }
  if (std::fseek(f, 0, SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    return fail("cannot write");
  }
  if (std::fclose(f) != 0) {
    f = nullptr;
    return fail("cannot write");
  }
  return true;
}

}  // namespace pellmill::server
