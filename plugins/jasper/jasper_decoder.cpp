/*
 * Turns AC-3 files and the sound of MPEG program streams into 16-bit PCM, pulled from the Read
 * end. Read empties pending_, and NextPcm refills it with the decoder that fits mode_ and kind_.
 * For a program stream the input comes from TakeBytes, which makes Mica parse until OnPacket has
 * queued payloads of the selected stream. OpenProgram and Command choose that stream;
 * SetUpSelected tries its decoder from the start of the file, then rewinds. An inner plug-in that
 * loads and is not switched off decodes the file instead. Mica serves one file per process, so
 * g_receiver names the object that gets the packets.
 */
#include "jasper_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "garnet/garnet.h"
#include "mica/mica.h"
#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/files.h"
#include "pellmill/platform/paths.h"
#include "viriv3/viriv3.h"

namespace pellmill::jasper {

// garnet reading the selected stream from the packet queue.
class QueueMpegDecoder : public MpegAudioDecoder {
 public:
  explicit QueueMpegDecoder(Jasper* owner) : owner_(owner) {}
  int32_t ReadInput(void* buffer, int32_t length) override {
    return owner_->TakeBytes(static_cast<uint8_t*>(buffer), length);
  }

 private:
  Jasper* owner_;
};

namespace {

// The object whose packet routine Mica calls (Mica holds one file per process).
Jasper* g_receiver = nullptr;

// A free function, since Mica is given a bare function address with no object to go with it.
// Packets that come while no receiver is set are dropped.
void PacketRoutine(int32_t kind, int32_t number, const uint8_t* data, int32_t bytes) {
  if (g_receiver) g_receiver->OnPacket(kind, number, data, bytes);
}

// Frames in a row that may fail to decode before the sound is taken to have ended.
constexpr int32_t kMaxBadFrames = 64;
// How far Open reads a program stream to fill the stream table before it chooses.
constexpr int32_t kTableSteps = 256;  // parse steps of about 2 KiB
// How far into a file Open looks for the first sound packet: a program stream has one within its
// first packs, and a large file of anything else must not be read whole when a song is added.
constexpr int32_t kMaxSearchBytes = 32 << 20;
// Parse steps that may pass without a packet of the selected stream before its set-up gives up.
constexpr int32_t kSetUpSteps = 4096;

const char* const kFixedText[8] = {"", "", "", "", "MPA (2 Channel)", "MPAEXT", "DTS", "SDDS"};

// Positions and sizes are answered in 32 bits, so a file of 3,000,000,000 bytes reports
// 2,147,483,647.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

bool IsProgramStreamPath(const char* path) {
  const std::string_view ext = platform::Extension(path);
  return platform::EqualsIgnoreCase(ext, "vob") || platform::EqualsIgnoreCase(ext, "mpg") ||
         platform::EqualsIgnoreCase(ext, "mpeg");
}

}  // namespace

int32_t Jasper::FileSource::Pull(uint8_t* dst, int32_t n) {
  if (!file || n <= 0) return 0;
  const size_t got = fread(dst, 1, static_cast<size_t>(n), file);
  // pos runs ahead of the sound: it includes bytes the framer still buffers, which Seek takes off
  // again.
  pos += static_cast<int64_t>(got);
  return static_cast<int32_t>(got);
}

Jasper::Jasper(std::string inner)
    : innerPath_(std::move(inner)),
      pcm_(kWorkBytes / 2),
      converted_(kWorkBytes / 2),
      work_(kWorkBytes) {
  std::memset(table_, 0, sizeof table_);
  carry_.reserve(1 << 16);
  queueSource_.owner = this;
}

Jasper::~Jasper() {
  // Close may call into the inner plug-in, so it has to run before the library is unloaded.
  Close();
  if (innerLibrary_) platform::UnloadLibrary(innerLibrary_);
}

bool Jasper::LoadInner() {
  if (!innerTried_) {
    innerTried_ = true;
    if (!innerPath_.empty() && platform::FileExists(innerPath_)) {
      innerLibrary_ = platform::LoadLibrary(innerPath_);
      auto entry = innerLibrary_ ? reinterpret_cast<GetVeltAudioFn>(
                                       platform::FindSymbol(innerLibrary_, PLUGIN_ENTRY_NAME))
                                 : nullptr;
      inner_ = entry ? entry() : nullptr;
      // A plug-in without its entry or record, or one that cannot decode, counts as absent.
      if (inner_ && (!inner_->Open || !inner_->Read || !inner_->Close)) inner_ = nullptr;
      if (!inner_ && innerLibrary_) {
        platform::UnloadLibrary(innerLibrary_);
        innerLibrary_ = nullptr;
      }
    }
  }
  return inner_ != nullptr;
}

int32_t Jasper::Open(const char* path) {
  Close();
  if (!path) return 0;
  // The inner plug-in gets the file whatever its type, and its refusal is final: the decoders here
  // are not tried after it.
  if (!passThroughOff_ && LoadInner()) {
    mode_ = Mode::kInner;
    const int32_t ok = inner_->Open(path);
    if (!ok) mode_ = Mode::kNone;
    return ok;
  }
  const bool ok = IsProgramStreamPath(path) ? OpenProgram(path) : OpenAc3File(path);
  // The openers can return halfway with a file or decoder still held. They set mode_ first, so
  // Close knows what to undo.
  if (!ok) {
    Close();
    return 0;
  }
  return 1;
}

// ---- AC-3 files ----

bool Jasper::OpenAc3File(const char* path) {
  mode_ = Mode::kAc3File;
  int64_t size = 0;
  file_.file = platform::OpenRegularStream(path, nullptr, &size);
  if (!file_.file) return false;
  size_ = size;
  file_.pos = 0;
  if (!Viriv3Create(&viriv3_, 0, nullptr)) return false;
  framer_.Reset(&file_);
  if (!FindAc3Format()) return false;
  // The search used up frames from the start of the file; going back lets them be heard.
  RestartAc3();
  return true;
}

// The facts of the sound: the first frame that decodes. False when none does.
bool Jasper::FindAc3Format() {
  for (int32_t tries = 0; tries < kMaxBadFrames; ++tries) {
    Ac3Header h;
    if (!framer_.Next(frame_, &h)) return false;
    // Asks for two channels; r.channels tells what came, and that becomes the count announced to
    // the host and asked for in NextAc3.
    Viriv3Params p{frame_, h.frameBytes, pcm_.data(), kWorkBytes, 2, 1.0};
    Viriv3Result r;
    if (!Viriv3Decode(viriv3_, &p, &r)) continue;
    rate_ = h.sampleRate;
    channels_ = r.channels;
    bitRateKbps_ = h.bitRate;
    modeCode_ = Ac3ChannelModeCode(h.acmod);
    lfe_ = h.lfe;
    ac3FrameBytes_ = h.frameBytes;
    return true;
  }
  return false;
}

void Jasper::RestartAc3() {
  if (file_.file) {
    fseeko(file_.file, 0, SEEK_SET);
    file_.pos = 0;
  }
  framer_.Reset(mode_ == Mode::kAc3File ? static_cast<ByteSource*>(&file_) : &queueSource_);
  // AC-3 blocks overlap, so what the decoder kept from the old place would sound in the first
  // block at the new one.
  Viriv3Reset(viriv3_);
  pending_ = nullptr;
  pendingBytes_ = 0;
  badFrames_ = 0;
}

// badFrames_ lives across calls and counts failures in a row. A good frame sets it to 0; once it
// reaches kMaxBadFrames, later calls return false until a restart clears it.
bool Jasper::NextAc3() {
  while (badFrames_ < kMaxBadFrames) {
    Ac3Header h;
    if (!framer_.Next(frame_, &h)) return false;
    if (h.sampleRate != rate_) {  // a frame at another rate cannot join what was announced
      ++badFrames_;
      continue;
    }
    Viriv3Params p{frame_, h.frameBytes, pcm_.data(), kWorkBytes, channels_, 1.0};
    Viriv3Result r;
    if (!Viriv3Decode(viriv3_, &p, &r)) {
      ++badFrames_;
      continue;
    }
    badFrames_ = 0;
    modeCode_ = Ac3ChannelModeCode(r.audioCodingMode);
    lfe_ = r.lfe;
    SetPending(pcm_.data(), r.bytesWritten, r.channels);
    return true;
  }
  return false;
}

// Makes pcm (of haveChannels) what Read delivers next, in the announced channel count.
void Jasper::SetPending(const int16_t* pcm, int32_t bytes, int32_t haveChannels) {
  const int32_t values = bytes / 2;
  if (haveChannels == channels_) {
    // No copy is made: pending_ points into the decoder's output buffer, which holds good because
    // Read asks for more PCM once pendingBytes_ is 0.
    pending_ = reinterpret_cast<const uint8_t*>(pcm);
    pendingBytes_ = bytes;
  } else if (haveChannels == 1) {  // mono into stereo
    // 1536 mono samples, 3072 bytes, become 3072 values, 6144 bytes. converted_ has room for
    // kWorkBytes, so mono input may fill at most half of that.
    for (int32_t i = 0; i < values; ++i) converted_[2 * i] = converted_[2 * i + 1] = pcm[i];
    pending_ = reinterpret_cast<const uint8_t*>(converted_.data());
    pendingBytes_ = bytes * 2;
  } else {  // stereo into mono
    for (int32_t i = 0; i < values / 2; ++i)
      converted_[i] = static_cast<int16_t>((pcm[2 * i] + pcm[2 * i + 1]) / 2);
    pending_ = reinterpret_cast<const uint8_t*>(converted_.data());
    pendingBytes_ = bytes / 2;
  }
}

// ---- Program streams ----

bool Jasper::OpenProgram(const char* path) {
  mode_ = Mode::kProgram;
  std::memset(table_, 0, sizeof table_);
  std::memset(lpcmFormatKnown_, 0, sizeof lpcmFormatKnown_);
  // With no kind selected, OnPacket fills the table during the scan below but queues no payload.
  kind_ = kNoKind;
  g_receiver = this;
  MicaCommand(MICA_SET_ROUTINE, reinterpret_cast<intptr_t>(&PacketRoutine));
  MicaCommand(MICA_SOUND_ONLY, 1);
  if (MicaCommand(MICA_OPEN, reinterpret_cast<intptr_t>(path)) == -1) return false;
  size_ = MicaSeek(0, PLUGIN_SEEK_END);
  MicaCommand(MICA_START, 0);
  // Up to the first sound packet, then a little further so that the table shows the streams
  // that run side by side.
  packetArrived_ = false;
  while (!packetArrived_ && !MicaCommand(MICA_AT_END, 0) &&
         MicaSeek(0, PLUGIN_SEEK_CUR) < kMaxSearchBytes) {
    MicaCommand(MICA_PARSE, 0);
    MicaCommand(MICA_PARSE, 0);
  }
  if (!packetArrived_) return false;
  for (int32_t i = 0; i < kTableSteps && !MicaCommand(MICA_AT_END, 0); ++i) {
    MicaCommand(MICA_PARSE, 0);
  }
  // The first active stream that can be decoded.
  for (int32_t n = 0; n < 24; ++n) {
    if (table_[n].activity == 0) continue;
    // The table has eight entries per kind: n = 9 is the second kind, number 1.
    kind_ = static_cast<Kind>(n / 8 + kLpcm);
    number_ = n % 8;
    if (SetUpSelected()) return true;
  }
  kind_ = kNoKind;
  return false;
}

void Jasper::OnPacket(int32_t kind, int32_t number, const uint8_t* data, int32_t bytes) {
  // kind and number form the table index, so a number of 8 would land in the next kind's entries.
  if (kind < kLpcm || kind > kSdds || number < 0 || number > 7 || !data || bytes <= 0) return;
  PluginStreamEntry& e = table_[(kind - kLpcm) * 8 + number];
  if (kind == kLpcm) {
    // Six bytes precede the samples. The fifth holds the format, with the channel count less one
    // in its low three bits, so 1 reads as 2 channels.
    if (bytes <= 5) return;
    if (!e.text[0]) std::snprintf(e.text, sizeof e.text, "LPCM (%d Channel)", (data[4] & 7) + 1);
    if (!lpcmFormatKnown_[number]) {
      lpcmFormatByte_[number] = data[4];
      lpcmFormatKnown_[number] = true;
    }
  } else if (kind == kAc3) {
    // The bound i + 7 < bytes leaves the eight bytes ParseAc3Header needs. When a packet shows no
    // whole header the text stays empty, and the next packet is searched.
    for (int32_t i = 0; !e.text[0] && i + 7 < bytes; ++i) {
      Ac3Header h;
      if (data[i] == 0x0B && data[i + 1] == 0x77 && ParseAc3Header(data + i, bytes - i, &h)) {
        if (h.channels > 2) {
          std::snprintf(e.text, sizeof e.text, "AC3 (5.1)");
        } else {
          std::snprintf(e.text, sizeof e.text, "AC3 (%d Channel)", h.channels == 1 ? 1 : 2);
        }
      }
    }
  } else if (e.activity == 0) {
    std::snprintf(e.text, sizeof e.text, "%s", kFixedText[kind]);
  }
  // The streams of a kind age with every packet of that kind; this one is fresh.
  for (int32_t i = 0; i < 8; ++i) {
    PluginStreamEntry& other = table_[(kind - kLpcm) * 8 + i];
    if (other.activity > 0) --other.activity;
  }
  // A stream falls to 0 after 16 packets of its kind with none of its own among them; packets of
  // other kinds do not age it.
  e.activity = 16;
  packetArrived_ = true;
  if (kind != kind_ || number != number_) return;

  const uint8_t* payload = data;
  int32_t length = bytes;
  if (kind == kLpcm) {
    if (bytes <= 6) return;
    payload = data + 6;
    length = bytes - 6;
    if (lpcmFindStart_) {
      // The first access unit pointer tells where the first whole sample group begins.
      const int32_t q = ((data[1] << 8) | data[2]) - 4;
      if (q >= 1 && q < length) {
        payload += q;
        length -= q;
      }
      lpcmFindStart_ = false;
    }
  }
  std::vector<uint8_t> packet;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (!spare_.empty()) {
      packet = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  packet.assign(payload, payload + length);
  std::lock_guard<std::mutex> lock(queueLock_);
  queue_.push_back(std::move(packet));
}

// Fills dst from the rest of the last packet, then from the queue, then by parsing on, which keeps
// the bytes in file order. The count falls short of n when the file has ended and the queue is
// empty.
int32_t Jasper::TakeBytes(uint8_t* dst, int32_t n) {
  int32_t taken = 0;
  while (taken < n) {
    if (carryPos_ < carry_.size()) {
      const int32_t k =
          static_cast<int32_t>(std::min<size_t>(carry_.size() - carryPos_, size_t(n - taken)));
      std::memcpy(dst + taken, carry_.data() + carryPos_, static_cast<size_t>(k));
      carryPos_ += static_cast<size_t>(k);
      taken += k;
      continue;
    }
    std::vector<uint8_t> packet;
    bool got = false;
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      if (!queue_.empty()) {
        packet = std::move(queue_.front());
        queue_.pop_front();
        got = true;
      }
    }
    if (got) {
      const int32_t size = static_cast<int32_t>(packet.size());
      const int32_t k = std::min(size, n - taken);
      std::memcpy(dst + taken, packet.data(), static_cast<size_t>(k));
      taken += k;
      if (k < size) {
        // carry_ is used up whenever this is reached, so overwriting it loses nothing. A 2000-byte
        // packet with 500 bytes wanted leaves 1500 here.
        carry_.assign(packet.begin() + k, packet.end());
        carryPos_ = 0;
      }
      std::lock_guard<std::mutex> lock(queueLock_);
      spare_.push_back(std::move(packet));
      continue;
    }
    if (MicaCommand(MICA_AT_END, 0)) break;
    // Parse on until two packets of the stream wait, or the file ends.
    for (;;) {
      size_t queued;
      {
        // The lock must be free again before MICA_PARSE, because the parse leads to OnPacket,
        // which takes it, and std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(queueLock_);
        queued = queue_.size();
      }
      if (queued >= 2 || MicaCommand(MICA_AT_END, 0)) break;
      for (int i = 0; i < 4; ++i) MicaCommand(MICA_PARSE, 0);
    }
  }
  return taken;
}

void Jasper::ClearQueue() {
  std::lock_guard<std::mutex> lock(queueLock_);
  while (!queue_.empty()) {
    spare_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // Without this the rest of a packet from the old place would come first after a jump.
  carry_.clear();
  carryPos_ = 0;
}

void Jasper::RestartProgram(int32_t pos) {
  MicaSeek(pos, PLUGIN_SEEK_SET);
  ClearQueue();
  // The new place can lie in the middle of a sample group, so OnPacket has to find a group start
  // again.
  lpcmFindStart_ = true;
  pending_ = nullptr;
  pendingBytes_ = 0;
  badFrames_ = 0;
  if (kind_ == kAc3) {
    framer_.Reset(&queueSource_);
    Viriv3Reset(viriv3_);
  }
  if (kind_ == kMpeg && mpeg_) mpeg_->ResetStream();
}

void Jasper::ReleaseKindDecoder() {
  if (mpeg_) {
    mpeg_->CloseStream();
    mpeg_.reset();
  }
  if (viriv3_) {
    Viriv3Release(viriv3_, 0);
    viriv3_ = nullptr;
  }
  lpcm_ = LpcmFormat{};
  layer_ = 0;
}

// Builds the decoder for kind_ and number_ and tries it on data from the start of the file. On
// success the stream stands at the start again, wherever playback was before; on failure no
// decoder is left.
bool Jasper::SetUpSelected() {
  ReleaseKindDecoder();
  RestartProgram(0);
  bool ok = false;
  switch (kind_) {
    case kLpcm: {
      // The format comes with the stream's first packet; parse on until it has come.
      for (int32_t i = 0; i < kSetUpSteps && !lpcmFormatKnown_[number_]; ++i) {
        if (!MicaCommand(MICA_PARSE, 0) && MicaCommand(MICA_AT_END, 0)) break;
      }
      if (!lpcmFormatKnown_[number_]) break;
      lpcm_ = ParseLpcmFormat(lpcmFormatByte_[number_]);
      rate_ = lpcm_.sampleRate;
      channels_ = lpcm_.OutChannels();
      modeCode_ = LpcmChannelModeCode(lpcm_.channels);
      lfe_ = lpcm_.channels == 6 ? 1 : 0;
      // layer_ doubles as the answer to kInfoDecoderKind: 1 to 3 for MPEG, 43 for AC-3, 44 for
      // LPCM.
      layer_ = 44;
      ok = true;
      break;
    }
    case kAc3:
      if (!Viriv3Create(&viriv3_, 0, nullptr)) break;
      framer_.Reset(&queueSource_);
      ok = FindAc3Format();
      layer_ = 43;
      break;
    case kMpeg: {
      mpeg_ = std::make_unique<QueueMpegDecoder>(this);
      mpeg_->Restart();
      mpeg_->ResetStream();
      int32_t rate = 0, stereo = 0;
      const int32_t layer = mpeg_->OpenStream(&rate, &stereo);
      if (layer < 1 || layer > 3 || rate <= 0) break;
      // OpenStream found a frame; the sound must also decode.
      if (mpeg_->Decode(pcm_.data()) <= 0) break;
      rate_ = rate;
      channels_ = stereo ? 2 : 1;
      layer_ = layer;
      modeCode_ = 4;
      lfe_ = 0;
      ok = true;
      break;
    }
    default:  // MPEG audio extension, DTS, SDDS: no decoder
      break;
  }
  if (!ok) {
    ReleaseKindDecoder();
    return false;
  }
  // The trial may have taken packets out of the queue and decoded sound that nobody heard; the
  // rewind brings both back.
  RestartProgram(0);
  return true;
}

bool Jasper::NextMpeg() {
  for (int32_t tries = 0; tries < kMaxBadFrames; ++tries) {
    const int32_t bytes = mpeg_->Decode(pcm_.data());
    if (bytes <= 0) return false;
    int32_t rate = 0, stereo = 0;
    mpeg_->GetStreamInfo(&rate, &stereo, nullptr);
    if (rate != rate_) continue;
    SetPending(pcm_.data(), bytes, stereo ? 2 : 1);
    return true;
  }
  return false;
}

bool Jasper::NextLpcm() {
  const int32_t groupBytes = lpcm_.GroupBytes();
  // Asking for whole groups leaves no part of one behind between calls. At 8 bytes a group, a last
  // 30 bytes give 3 groups, and 6 bytes are dropped.
  const int32_t groups = kWorkBytes / groupBytes;
  const int32_t got = TakeBytes(work_.data(), groups * groupBytes);
  const int32_t whole = got / groupBytes;  // a group cut off by the end is dropped
  if (whole == 0) return false;
  const int32_t bytes = ConvertLpcm(lpcm_, work_.data(), whole, pcm_.data());
  pending_ = reinterpret_cast<const uint8_t*>(pcm_.data());
  pendingBytes_ = bytes;
  return true;
}

bool Jasper::NextPcm() {
  if (mode_ == Mode::kAc3File) return NextAc3();
  if (mode_ != Mode::kProgram) return false;
  switch (kind_) {
    case kAc3:
      return NextAc3();
    case kMpeg:
      // A set-up that failed can leave kind_ set without a decoder; NextPcm then returns false.
      return mpeg_ && NextMpeg();
    case kLpcm:
      return lpcm_.channels > 0 && NextLpcm();
    default:
      return false;
  }
}

// ---- The contract ----

int32_t Jasper::Seek(int32_t offset, int32_t origin) {
  switch (mode_) {
    case Mode::kInner:
      return inner_->Seek ? inner_->Seek(offset, origin) : -1;
    case Mode::kNone:
      return 0;
    default:
      break;
  }
  if (origin == PLUGIN_SEEK_END && offset == 0) return Clamp32(size_);
  if (mode_ == Mode::kAc3File) {
    // With 8192 bytes read and 5000 still in the framer, the place is 3192. PCM waiting in
    // pending_ is not counted.
    const int64_t here = file_.pos - framer_.Buffered();
    if (origin == PLUGIN_SEEK_CUR && offset == 0) return Clamp32(here);
    int64_t target = offset;
    if (origin == PLUGIN_SEEK_CUR) target = here + offset;
    if (origin == PLUGIN_SEEK_END) target = size_ + offset;
    target = std::clamp<int64_t>(target, 0, size_);
    RestartAc3();
    // RestartAc3 has set pos to 0, and that is reported if this seek fails. The target may fall
    // inside a frame, since the framer looks for a confirmed sync word again.
    if (fseeko(file_.file, static_cast<off_t>(target), SEEK_SET) == 0) file_.pos = target;
    return Clamp32(file_.pos);
  }
  if (origin == PLUGIN_SEEK_CUR && offset == 0) return MicaSeek(0, PLUGIN_SEEK_CUR);
  const int32_t pos = MicaSeek(offset, origin);
  RestartProgram(pos);
  return pos;
}

int32_t Jasper::Read(void* buffer, int32_t capacity) {
  if (mode_ == Mode::kInner) return inner_->Read(buffer, capacity);
  if (!buffer || capacity <= 0 || channels_ <= 0) return 0;
  // Whole samples of every channel only.
  capacity -= capacity % (2 * channels_);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < capacity) {
    if (pendingBytes_ == 0 && !NextPcm()) break;
    const int32_t n = std::min(pendingBytes_, capacity - done);
    std::memcpy(out + done, pending_, static_cast<size_t>(n));
    pending_ += n;
    pendingBytes_ -= n;
    done += n;
  }
  return done;
}

// The decoders here do their work inside Read, so Start and Stop matter to the inner plug-in
// alone.
void Jasper::Start() {
  if (mode_ == Mode::kInner && inner_->Start) inner_->Start();
}

void Jasper::Stop() {
  if (mode_ == Mode::kInner && inner_->Stop) inner_->Stop();
}

int32_t Jasper::Write(const void* buffer, int32_t bytes) {
  if (mode_ == Mode::kInner && inner_->Write) return inner_->Write(buffer, bytes);
  return 0;
}

int32_t Jasper::Auxiliary() {
  if (mode_ == Mode::kInner && inner_->Auxiliary) return inner_->Auxiliary();
  return 0;
}

// Can be called in any state, also after a failed open. mode_ tells what to close and is reset
// after that; passThroughOff_ and the inner library stay for the next Open.
void Jasper::Close() {
  if (mode_ == Mode::kInner) {
    inner_->Close();
  } else if (mode_ == Mode::kProgram) {
    MicaCommand(MICA_CLOSE, 0);
    // Another Jasper may have taken over the routine since; its claim is left alone.
    if (g_receiver == this) g_receiver = nullptr;
  }
  ReleaseKindDecoder();
  ClearQueue();
  if (file_.file) fclose(file_.file);
  file_.file = nullptr;
  file_.pos = 0;
  framer_.Reset(nullptr);
  mode_ = Mode::kNone;
  kind_ = kNoKind;
  rate_ = channels_ = bitRateKbps_ = modeCode_ = lfe_ = layer_ = ac3FrameBytes_ = 0;
  size_ = 0;
  pending_ = nullptr;
  pendingBytes_ = 0;
}

int32_t Jasper::GetInfo(int32_t question) const {
  if (mode_ == Mode::kInner) return inner_->GetInfo ? inner_->GetInfo(question) : 0;
  if (mode_ == Mode::kNone) return 0;
  const bool program = mode_ == Mode::kProgram;
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return rate_;
    case PLUGIN_INFO_CHANNELS:
      return channels_;
    case PLUGIN_INFO_BITS:
      return 16;
    case PLUGIN_INFO_BIT_RATE:
      if (program) {
        // Mica's rate is the program's bytes per second; the 64-bit product is kept in range.
        const int64_t bytesPerSecond = MicaCommand(MICA_RATE, 0);
        return Clamp32(std::clamp<int64_t>(bytesPerSecond, 0, INT64_MAX / 8) * 8);
      }
      return Clamp32(int64_t{bitRateKbps_} * 1000);
    case PLUGIN_INFO_DURATION_SECONDS:
      if (program) {
        // The program's length at its mux rate: an estimate, as the rate covers every stream.
        const int64_t bytesPerSecond = MicaCommand(MICA_RATE, 0);
        return bytesPerSecond > 0 ? Clamp32((size_ + bytesPerSecond / 2) / bytesPerSecond) : 0;
      }
      // A frame holds 1536 samples: 15,360,000 bytes in frames of 1536 bytes are 10,000 frames, or
      // 320 seconds at 48 kHz. The first frame's size stands for all of them.
      if (ac3FrameBytes_ > 0 && rate_ > 0) return Clamp32(size_ / ac3FrameBytes_ * 1536 / rate_);
      return 0;
    case kInfoDecoderKind:
      return program && kind_ != kAc3 ? layer_ : 43;
    case kInfoChannelMode:
      return modeCode_;
    case kInfoLfe:
      return lfe_;
    case PLUGIN_INFO_STREAM_TABLE:
      return program ? PLUGIN_STREAM_TABLE_SIZE : 0;
    case PLUGIN_INFO_SELECTED_STREAM:
      return program && kind_ != kNoKind ? (kind_ - kLpcm) * 8 + number_ : 0;
    default:
      return 0;
  }
}

int32_t Jasper::Command(int32_t command, intptr_t value) {
  if (command == PLUGIN_CMD_PASS_THROUGH) {
    // Handled before the inner plug-in could see it. A non-zero value keeps that plug-in out from
    // the next Open on; a file it already has open stays with it.
    passThroughOff_ = value != 0;
    return 1;
  }
  if (mode_ == Mode::kInner) return inner_->Command ? inner_->Command(command, value) : 0;
  if (command == PLUGIN_CMD_STREAM_TABLE) {
    if (mode_ != Mode::kProgram || !value) return 0;
    std::memcpy(reinterpret_cast<PluginStreamEntry*>(value), table_, sizeof table_);
    return PLUGIN_STREAM_TABLE_SIZE;
  }
  if (command != PLUGIN_CMD_SELECT_STREAM || mode_ != Mode::kProgram) return 0;
  if (value < 0 || value >= PLUGIN_STREAM_TABLE_SIZE) return -1;
  const Kind kind = static_cast<Kind>(value / 8 + kLpcm);
  const int32_t number = static_cast<int32_t>(value % 8);
  // A stream that is already selected plays on without a restart. The answer is the number within
  // the kind: value 9 returns 1.
  if (kind == kind_ && number == number_) return number;
  // Only a stream the file has shown, of a kind there is a decoder for.
  if (!table_[value].text[0] || kind > kMpeg) return -1;
  const Kind oldKind = kind_;
  const int32_t oldNumber = number_;
  kind_ = kind;
  number_ = number;
  if (SetUpSelected()) return number;
  kind_ = oldKind;
  number_ = oldNumber;
  // The old stream's decoder is built again, and as with every set-up it starts from the beginning
  // of the file.
  SetUpSelected();
  return -1;
}

}  // namespace pellmill::jasper
