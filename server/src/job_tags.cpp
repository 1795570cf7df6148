/*
 * Collects a job's text fields and gains as key and value pairs, then encodes such pairs for the
 * containers that need it. JobTagPairs and JobGainPairs make the pairs; Id3v24Tag and
 * RiffInfoChunk turn them into byte blocks, skipping keys they have no field for.
 * AddMp4FreeformTags and PrependToFile change a finished file in place. The encoders append to a
 * vector and address it by offset, as growth may move its storage.
 */
#include "job_tags.h"

#include <algorithm>
#include <cctype>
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

// Writes 28 bits as four bytes of 7 bits, highest first, so that no byte has its top bit set: 300
// becomes 0, 0, 2, 44. The four bytes at the offset must already exist.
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
    // Drops fields that are empty or hold only spaces; a kept value is not trimmed.
    if (value.find_first_not_of(' ') != std::string::npos) pairs.emplace_back(key, value);
  }
  for (auto& pair : JobGainPairs(job)) pairs.push_back(std::move(pair));
  return pairs;
}

std::vector<std::pair<std::string, std::string>> JobGainPairs(const ConvertJob& job) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Without the option the gains are ignored, whatever their flags say.
  if (!(job.reserved & CONVERT_JOB_OPTION_REPLAYGAIN)) return pairs;
  const ConvertJobGain& g = job.gain;
  char text[32];
  if (job.outputKind == OUTPUT_KIND_OPUS) {
    // Players add these to the header's output gain, which stays 0.
    auto q78 = [&](int32_t centi_db) {
      // The gain arrives in hundredths of a dB; 5 dB comes off for the lower reference level and
      // the rest is scaled by 256. For example, -321 gives (-3.21 - 5) * 256 = -2101.76, rounded
      // to -2102. The clamp keeps the result within a signed 16-bit value.
      const long v = std::lround((centi_db / 100.0 - 5.0) * 256.0);
      std::snprintf(text, sizeof text, "%ld", std::clamp(v, -32768L, 32767L));
      return std::string(text);
    };
    if (g.flags & CONVERT_JOB_GAIN_TRACK) pairs.emplace_back("R128_TRACK_GAIN", q78(g.trackGain));
    if (g.flags & CONVERT_JOB_GAIN_ALBUM) pairs.emplace_back("R128_ALBUM_GAIN", q78(g.albumGain));
    return pairs;
  }
  // Other output kinds get no gain pairs, even with the option set.
  if (job.outputKind != OUTPUT_KIND_MP3 && job.outputKind != OUTPUT_KIND_FLAC &&
      job.outputKind != OUTPUT_KIND_OGG && job.outputKind != OUTPUT_KIND_M4A) {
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
  // Track and album have separate flags, so either pair can appear without the other.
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
  // Room for the tag header, filled in at the end when the total size is known.
  std::vector<unsigned char> out(10, 0);
  for (const auto& [key, value] : tags) {
    const char* id = nullptr;
    for (const auto& f : kFrames) {
      if (key == f.key) id = f.frame;
    }
    // With position 0, rfind can match only at the start of the key, which makes this a prefix
    // test.
    const bool user_text = key.rfind("REPLAYGAIN_", 0) == 0;
    if (user_text) id = "TXXX";
    // Keys without a frame, such as the R128 gains, are left out.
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
    // The frame header is 4 bytes of id, 4 of size and 2 of flags, which stay zero from the
    // resize. The size written below counts the body alone.
    out.resize(at + 10);
    std::memcpy(&out[at], id, 4);
    PutSyncsafe(out, at + 4, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  // Still just the reserved header: no pair had a frame, so there is no tag.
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
    // The size counts the terminating zero but not the pad byte. A 4-character value has size 5
    // and gets one pad byte, taking 8 + 5 + 1 = 14 bytes in all.
    const uint32_t size = static_cast<uint32_t>(value.size() + 1);
    out.resize(at + 8);
    std::memcpy(&out[at], id, 4);
    PutLe32(out, at + 4, size);
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0);
    if (size & 1u) out.push_back(0);
  }
  // 12 bytes are the bare LIST header with its INFO type, so nothing was added.
  if (out.size() == 12) return {};
  // The chunk size leaves out the id and the size field itself, but counts "INFO".
  PutLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

namespace {

void PutBe32(std::vector<unsigned char>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Unlike a RIFF chunk, an atom counts its own 8-byte header in its size: a 20-byte body gives 28.
std::vector<unsigned char> Mp4Atom(const char* type, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> out(8 + body.size());
  PutBe32(out, 0, static_cast<uint32_t>(out.size()));
  std::memcpy(&out[4], type, 4);
  std::copy(body.begin(), body.end(), out.begin() + 8);
  return out;
}

// The child atom of the given type inside [begin, end) of buf: its offset, or npos.
size_t FindMp4Child(const std::vector<unsigned char>& buf, size_t begin, size_t end,
                    const char* type) {
  size_t at = begin;
  while (at + 8 <= end) {
    const uint32_t size = Be32(&buf[at]);
    // A size under 8 would stall or misplace the walk, and one past the end would leave the
    // parent, so both end the search as not found.
    if (size < 8 || at + size > end) return std::string::npos;
    if (std::memcmp(&buf[at + 4], type, 4) == 0) return at;
    at += size;
  }
  return std::string::npos;
}

}  // namespace

// Builds the new atoms in memory, finds moov at the end of the file, splices the atoms into a copy
// of it and writes that copy back at the same offset. Media data before moov is neither moved nor
// rewritten.
bool AddMp4FreeformTags(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& tags,
                        std::string* reason) {
  if (tags.empty()) return true;
  std::vector<unsigned char> atoms;
  for (const auto& [key, value] : tags) {
    const std::string mean = "com.apple.iTunes";
    std::string name = key;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<unsigned char> mean_body(4, 0), name_body(4, 0),
        data_body = {0, 0, 0, 1, 0, 0, 0, 0};
    // The mean and name texts follow 4 zero bytes of version and flags. The data text follows type
    // 1, which marks UTF-8, and 4 zero bytes of locale.
    mean_body.insert(mean_body.end(), mean.begin(), mean.end());
    name_body.insert(name_body.end(), name.begin(), name.end());
    data_body.insert(data_body.end(), value.begin(), value.end());
    std::vector<unsigned char> body = Mp4Atom("mean", mean_body);
    for (const auto& part : {Mp4Atom("name", name_body), Mp4Atom("data", data_body)}) {
      body.insert(body.end(), part.begin(), part.end());
    }
    const auto atom = Mp4Atom("----", body);
    atoms.insert(atoms.end(), atom.begin(), atom.end());
  }

  // Opens the existing file for reading and writing without truncating it.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  auto fail = [&](const std::string& what) {
    *reason = what + " " + path + (errno ? std::string(": ") + std::strerror(errno) : "");
    if (f) std::fclose(f);
    return false;
  };
  errno = 0;
  if (!f) return fail("cannot open");
  if (std::fseek(f, 0, SEEK_END) != 0) return fail("cannot read");
  const long length = std::ftell(f);
  // The top-level atoms, to the last one, which must be moov.
  long at = 0, moov = -1;
  unsigned char head[8];
  // Steps from header to header without reading the bodies; a clean walk ends with at equal to
  // length.
  while (at + 8 <= length) {
    if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) {
      return fail("cannot read");
    }
    const uint32_t size = Be32(head);
    if (size < 8 || at + static_cast<long>(size) > length) break;  // 64-bit sizes: not ours
    if (std::memcmp(head + 4, "moov", 4) == 0) moov = at;
    at += size;
  }
  // Clears any stale error code, so that the refusal below does not quote an unrelated system
  // error.
  errno = 0;
  // Here head still holds the last header read. Once the walk has reached the end exactly, moov
  // plus that size can equal the length only if moov is the last atom.
  if (moov < 0 || at != length || moov + static_cast<long>(Be32(head)) != length) {
    return fail("the MP4 metadata is not at the end of the file; cannot add tags to");
  }
  std::vector<unsigned char> buf(static_cast<size_t>(length - moov));
  if (std::fseek(f, moov, SEEK_SET) != 0 ||
      std::fread(buf.data(), 1, buf.size(), f) != buf.size()) {
    return fail("cannot read");
  }
  // moov > udta > meta (a full atom: 4 bytes of version and flags) > ilst; what is missing is
  // made, with the handler a meta atom needs.
  std::vector<size_t> chain = {0};
  // Where the new bytes go: the end of the deepest atom found so far. It starts as the end of moov
  // and narrows with each level, while chain collects the offsets of the atoms that will enclose
  // them.
  size_t inner = buf.size();
  size_t udta = FindMp4Child(buf, 8, buf.size(), "udta");
  size_t meta = std::string::npos, ilst = std::string::npos;
  if (udta != std::string::npos) {
    chain.push_back(udta);
    meta = FindMp4Child(buf, udta + 8, udta + Be32(&buf[udta]), "meta");
    inner = udta + Be32(&buf[udta]);
  }
  if (meta != std::string::npos) {
    chain.push_back(meta);
    // Skips 12 bytes, the 8-byte header and the version and flags, to reach the first child.
    ilst = FindMp4Child(buf, meta + 12, meta + Be32(&buf[meta]), "ilst");
    inner = meta + Be32(&buf[meta]);
  }
  if (ilst != std::string::npos) {
    chain.push_back(ilst);
    inner = ilst + Be32(&buf[ilst]);
  }
  std::vector<unsigned char> insert = atoms;
  // Wraps the atoms from the inside out, adding only the levels that are missing. If udta exists
  // without meta, the insert becomes meta > ilst and goes at the end of udta.
  if (ilst == std::string::npos) {
    insert = Mp4Atom("ilst", insert);
    if (meta == std::string::npos) {
      std::vector<unsigned char> body = {0, 0, 0, 0};
      const std::vector<unsigned char> hdlr_body = {0,   0,   0,   0,   0,   0,   0,   0, 'm',
                                                    'd', 'i', 'r', 'a', 'p', 'p', 'l', 0, 0,
                                                    0,   0,   0,   0,   0,   0,   0};
      const auto hdlr = Mp4Atom("hdlr", hdlr_body);
      body.insert(body.end(), hdlr.begin(), hdlr.end());
      body.insert(body.end(), insert.begin(), insert.end());
      insert = Mp4Atom("meta", body);
      if (udta == std::string::npos) insert = Mp4Atom("udta", insert);
    }
  }
  // Each enclosing atom must grow by the inserted length, or readers would lose the new bytes. The
  // offsets in chain all lie before the insertion point, so they stay valid when the bytes go in.
  for (size_t atom : chain) {
    PutBe32(buf, atom, static_cast<uint32_t>(Be32(&buf[atom]) + insert.size()));
  }
  buf.insert(buf.begin() + static_cast<long>(inner), insert.begin(), insert.end());
  // The new moov is longer than the old one, so it covers it entirely and no old bytes remain
  // behind it.
  if (std::fseek(f, moov, SEEK_SET) != 0 ||
      std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
    return fail("cannot write");
  }
  if (std::fclose(f) != 0) {
    // The stream is gone even when fclose fails, so the pointer is cleared to keep fail from
    // closing it again.
    f = nullptr;
    return fail("cannot write");
  }
  return true;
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
  // Each block moves up by this distance. With 100 new bytes and a 1.5 MiB file, the last 1 MiB
  // moves first, then the leading 0.5 MiB, and then the new bytes fill the first 100.
  const long shift = static_cast<long>(bytes.size());
  while (end > 0) {
    const long n = std::min<long>(end, static_cast<long>(block.size()));
    const long from = end - n;
    if (std::fseek(f, from, SEEK_SET) != 0 ||
        std::fread(block.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      return fail("cannot read");
    }
    // The seek is needed for position and also because C requires one between a read and a write
    // on the same stream.
    if (std::fseek(f, from + shift, SEEK_SET) != 0 ||
        std::fwrite(block.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
      return fail("cannot write");
    }
    end = from;
  }
  // The start of the file is free only now, when its old content has been copied further up.
  if (std::fseek(f, 0, SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    return fail("cannot write");
  }
  // Buffered data may reach the file only here, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) {
    f = nullptr;
    return fail("cannot write");
  }
  return true;
}

}  // namespace pellmill::server
