// MpegAudioDecoder and the library's exported functions.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core.h"
#include "garnet/garnet.h"

using garnet::DecoderCore;

// Wraps the garnet decoder core in a C++ class and exposes it through plain C functions and a
// reference-counted object. The class keeps the core's state inside its own bytes and passes the
// core a callback, so requests for input come back through the virtual ReadInput, which by default
// copies from a caller's memory block and in the object form can use an attached source. Decoding
// runs from SetInputBuffer or an attached source, through OpenStream if header values are wanted
// first, to repeated Decode calls. The C functions and the object's operations mostly forward to
// the same class methods.
extern "C" GARNET_API const char MpgIdentification[] = "\"Quorvale Audio Decoder System\"";

namespace {

static_assert(sizeof(DecoderCore) <= 28672, "decoder state outgrew the room in the class");
// With 8-byte pointers this is 8 for the virtual table pointer + 28672 + 16 = 28696. Callers of
// MpegAudioDecoder_Construct reserve memory by this constant, so it must change together with the
// class.
static_assert(sizeof(MpegAudioDecoder) == GARNET_DECODER_SIZE, "GARNET_DECODER_SIZE is stale");

// Rounds the address up to a multiple of 16: a state_ at an address ending in 0x8 gives a core 8
// bytes further on. At most 15 bytes are skipped, which the 16 spare bytes in state_ cover. The
// offset depends on where the object lies, so an object must not be moved by copying its bytes.
DecoderCore& Core(unsigned char* state) {
  const uintptr_t p = (reinterpret_cast<uintptr_t>(state) + 15) & ~uintptr_t(15);
  return *reinterpret_cast<DecoderCore*>(p);
}

// The virtual call lets the overrides of derived classes supply the bytes. owner must be the
// MpegAudioDecoder pointer that the constructor passed, since a void pointer converts back
// correctly only to the type it came from.
int32_t CallReadInput(void* owner, uint8_t* buffer, int32_t length) {
  return static_cast<MpegAudioDecoder*>(owner)->ReadInput(buffer, length);
}

}  // namespace

MpegAudioDecoder::MpegAudioDecoder() {
  static_assert(alignof(DecoderCore) <= 16);
  new (&Core(state_)) DecoderCore;
  garnet::CoreConstruct(Core(state_), CallReadInput, this);
}

MpegAudioDecoder::~MpegAudioDecoder() {
  garnet::CoreDestroy(Core(state_));
}

int32_t MpegAudioDecoder::ReadMemoryInput(void* buffer, int32_t length) {
  DecoderCore& c = Core(state_);
  if (!c.memData || c.memPos >= c.memSize || length <= 0 || !buffer) return 0;
  // Comparing with the bytes left avoids a sum that could overflow. With memSize 1000, memPos 900
  // and length 4096, n is 100, and the next call returns 0.
  const int32_t n = length < c.memSize - c.memPos ? length : c.memSize - c.memPos;
  std::memcpy(buffer, c.memData + c.memPos, static_cast<size_t>(n));
  c.memPos += n;
  return n;
}

int32_t MpegAudioDecoder::ReadInput(void* buffer, int32_t length) {
  return ReadMemoryInput(buffer, length);
}

int32_t MpegAudioDecoder::Restart() {
  DecoderCore& c = Core(state_);
  garnet::CoreResetStream(c);
  // With the header zeroed, GetStreamInfo returns layer 0 until another header is parsed.
  std::memset(&c.hdr, 0, sizeof(c.hdr));
  c.allocTable = -1;
  return 1;
}

int32_t MpegAudioDecoder::ResetStream() {
  garnet::CoreResetStream(Core(state_));
  return 0;
}

void MpegAudioDecoder::SetInputBuffer(const void* data, int32_t size) {
  DecoderCore& c = Core(state_);
  // Only the pointer is kept, so the caller's block must stay valid while decoding still reads
  // from it. A null block or a size of 0 or less becomes an empty input.
  c.memData = static_cast<const uint8_t*>(data);
  c.memSize = data && size > 0 ? size : 0;
  c.memPos = 0;
}

int32_t MpegAudioDecoder::OpenStream(int32_t* sampleRate, int32_t* stereo) {
  DecoderCore& c = Core(state_);
  if (garnet::FindAndParseHeader(c)) c.bitPos = 0;  // decode that frame again from the start
  return GetStreamInfo(sampleRate, stereo, nullptr);
}

int32_t MpegAudioDecoder::SetOutputMode(int32_t channelCode, int32_t rateCode) {
  DecoderCore& c = Core(state_);
  garnet::CoreResetDecoding(c);
  std::memset(c.ring, 0, sizeof(c.ring));
  c.channelCode = channelCode;
  c.rateCode = rateCode;
  return rateCode;
}

int32_t MpegAudioDecoder::Decode(void* out) {
  DecoderCore& c = Core(state_);
  // SetOutputMode stores its codes unchecked, so an unsupported rate code shows up here, as a
  // return of 0 just like the end of the input.
  if (c.rateCode < -1 || c.rateCode > 1 || !out) return 0;
  c.out = static_cast<int16_t*>(out);
  c.outCount = 0;
  if (c.eof) return 0;
  // A frame can be processed without yielding samples, so the loop goes on until some arrive, the
  // input ends or DecodeFrame gives up.
  while (garnet::DecodeFrame(c)) {
    if (c.outCount > 0 || c.eof) break;
  }
  // outCount counts 16-bit values over both channels: 1152 stereo sample pairs are 2304 values, or
  // 4608 bytes.
  const int32_t bytes = c.outCount * 2;
  c.out = nullptr;
  return bytes;
}

int32_t MpegAudioDecoder::DecodeBuffer(const void* data, int32_t size, void* out) {
  DecoderCore& c = Core(state_);
  // Old input is dropped before the new block is set, so that leftover bits are not joined to it.
  garnet::CoreClearInput(c);
  SetInputBuffer(data, size);
  if (c.rateCode == 0) c.rateCode = -1;
  return Decode(out);
}

int32_t MpegAudioDecoder::GetStreamInfo(int32_t* sampleRate, int32_t* stereo, int32_t* byteCount) {
  DecoderCore& c = Core(state_);
  if (sampleRate) *sampleRate = garnet::SampleRate(c);
  // Mode 3 is single channel; the other three modes carry two channels.
  if (stereo) *stereo = c.hdr.mode == 3 ? 0 : 1;
  if (byteCount) *byteCount = static_cast<int32_t>(c.frameBits / 8);
  return c.hdr.layer;
}

int32_t MpegAudioDecoder::CloseStream() {
  garnet::CoreResetStream(Core(state_));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Flat functions

extern "C" {

// The memory comes from calloc, so the decoder must be released with MpgDestroy, which runs the
// destructor and then free, and not with delete.
MpegAudioDecoder* MpgCreate(void) {
  void* mem = std::calloc(1, sizeof(MpegAudioDecoder));
  if (!mem) return nullptr;
  return new (mem) MpegAudioDecoder;
}
int32_t MpgResetStream(MpegAudioDecoder* d) {
  return d->ResetStream();
}
void MpgSetInputBuffer(MpegAudioDecoder* d, const void* data, int32_t size) {
  d->SetInputBuffer(data, size);
}
int32_t MpgOpenStream(MpegAudioDecoder* d, int32_t* sampleRate, int32_t* stereo) {
  return d->OpenStream(sampleRate, stereo);
}
int32_t MpgSetOutputMode(MpegAudioDecoder* d, int32_t channelCode, int32_t rateCode) {
  return d->SetOutputMode(channelCode, rateCode);
}
int32_t MpgDecode(MpegAudioDecoder* d, void* out) {
  return d->Decode(out);
}
int32_t MpgGetStreamInfo(MpegAudioDecoder* d, int32_t* sampleRate, int32_t* stereo,
                         int32_t* byteCount) {
  return d->GetStreamInfo(sampleRate, stereo, byteCount);
}
int32_t MpgDecodeBuffer(MpegAudioDecoder* d, const void* data, int32_t size, void* out) {
  return d->DecodeBuffer(data, size, out);
}
int32_t MpgQueryStreamInfo(MpegAudioDecoder* d, int32_t* sampleRate, int32_t* stereo,
                           int32_t* byteCount) {
  return d->GetStreamInfo(sampleRate, stereo, byteCount);
}
void MpgDestroy(MpegAudioDecoder* d) {
  if (!d) return;
  d->CloseStream();
  d->~MpegAudioDecoder();
  std::free(d);
}

MpegAudioDecoder* MpegAudioDecoder_Construct(void* memory) {
  return memory ? new (memory) MpegAudioDecoder : nullptr;
}
void MpegAudioDecoder_Destruct(MpegAudioDecoder* d) {
  if (d) d->~MpegAudioDecoder();
}
int32_t MpegAudioDecoder_ReadInput(MpegAudioDecoder* d, void* buffer, int32_t length) {
  // The qualified name bypasses virtual dispatch, so an override can fall back on this function
  // without calling itself again.
  return d->MpegAudioDecoder::ReadInput(buffer, length);
}
int32_t MpegAudioDecoder_Restart(MpegAudioDecoder* d) {
  return d->Restart();
}
int32_t MpegAudioDecoder_ResetStream(MpegAudioDecoder* d) {
  return d->ResetStream();
}
void MpegAudioDecoder_SetInputBuffer(MpegAudioDecoder* d, const void* data, int32_t size) {
  d->SetInputBuffer(data, size);
}
int32_t MpegAudioDecoder_OpenStream(MpegAudioDecoder* d, int32_t* sampleRate, int32_t* stereo) {
  return d->OpenStream(sampleRate, stereo);
}
int32_t MpegAudioDecoder_SetOutputMode(MpegAudioDecoder* d, int32_t channelCode, int32_t rateCode) {
  return d->SetOutputMode(channelCode, rateCode);
}
int32_t MpegAudioDecoder_Decode(MpegAudioDecoder* d, void* out) {
  return d->Decode(out);
}
int32_t MpegAudioDecoder_DecodeBuffer(MpegAudioDecoder* d, const void* data, int32_t size,
                                      void* out) {
  return d->DecodeBuffer(data, size, out);
}
int32_t MpegAudioDecoder_GetStreamInfo(MpegAudioDecoder* d, int32_t* sampleRate, int32_t* stereo,
                                       int32_t* byteCount) {
  return d->GetStreamInfo(sampleRate, stereo, byteCount);
}
int32_t MpegAudioDecoder_CloseStream(MpegAudioDecoder* d) {
  return d->CloseStream();
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Reference-counted object

namespace {

// The decoder inside the object reads from the attached source when there is one.
class SourceDecoder : public MpegAudioDecoder {
 public:
  // Borrowed: the source must outlive its use here, until ObjDetach or another ObjAttach replaces
  // it.
  StreamSource* source = nullptr;
  int32_t attached = 0;

  int32_t ReadInput(void* buffer, int32_t length) override {
    // While a source with a Read operation is attached, a block given to SetInputBuffer is not
    // read. If any of these checks fails, input comes from that block instead.
    if (attached && source && source->ops && source->ops->Read)
      return source->ops->Read(source, buffer, length);
    return ReadMemoryInput(buffer, length);
  }
};

struct ObjectImpl {
  MpgObject base;  // first, so that MpgObject* and ObjectImpl* convert
  SourceDecoder decoder;
  std::atomic<int32_t> refs;
};

ObjectImpl* Impl(MpgObject* self) {
  return reinterpret_cast<ObjectImpl*>(self);
}

int32_t ObjQuery(MpgObject* self, const void*, void** out) {
  if (out) *out = self;
  return 1;
}
int32_t ObjAddRef(MpgObject* self) {
  return Impl(self)->refs.fetch_add(1) + 1;
}
int32_t ObjRelease(MpgObject* self) {
  ObjectImpl* o = Impl(self);
  // fetch_sub returns the count before the subtraction, so exactly one caller gets from 1 to 0 and
  // frees the object, even when several threads release at once.
  const int32_t left = o->refs.fetch_sub(1) - 1;
  if (left == 0) {
    o->decoder.CloseStream();
    o->~ObjectImpl();
    std::free(o);
  }
  return left;
}
int32_t ObjAttach(MpgObject* self, StreamSource* source) {
  ObjectImpl* o = Impl(self);
  o->decoder.source = source;
  o->decoder.attached = 1;
  // Restarting after the source is stored keeps state from the previous input out of the new
  // stream.
  return o->decoder.Restart();
}
int32_t ObjResetStream(MpgObject* self) {
  return Impl(self)->decoder.ResetStream();
}
int32_t ObjSetInputBuffer(MpgObject* self, const void* data, int32_t size) {
  Impl(self)->decoder.SetInputBuffer(data, size);
  return 0;
}
int32_t ObjOpenStream(MpgObject* self, int32_t* sampleRate, int32_t* stereo) {
  return Impl(self)->decoder.OpenStream(sampleRate, stereo);
}
int32_t ObjSetOutputMode(MpgObject* self, int32_t channelCode, int32_t rateCode) {
  return Impl(self)->decoder.SetOutputMode(channelCode, rateCode);
}
int32_t ObjDecode(MpgObject* self, void* out) {
  return Impl(self)->decoder.Decode(out);
}
int32_t ObjDecodeBuffer(MpgObject* self, const void* data, int32_t size, void* out) {
  return Impl(self)->decoder.DecodeBuffer(data, size, out);
}
int32_t ObjGetStreamInfo(MpgObject* self, int32_t* sampleRate, int32_t* stereo,
                         int32_t* byteCount) {
  return Impl(self)->decoder.GetStreamInfo(sampleRate, stereo, byteCount);
}
int32_t ObjDetach(MpgObject* self) {
  ObjectImpl* o = Impl(self);
  o->decoder.source = nullptr;
  o->decoder.attached = 0;
  return o->decoder.CloseStream();
}

// Entries are matched by position to MpgObjectOps. ObjAddRef, ObjRelease, ObjResetStream and
// ObjDetach share one signature, so the compiler would not notice if they were swapped.
const MpgObjectOps kObjectOps = {
    ObjQuery,       ObjAddRef,         ObjRelease,       ObjAttach,
    ObjResetStream, ObjSetInputBuffer, ObjOpenStream,    ObjSetOutputMode,
    ObjDecode,      ObjDecodeBuffer,   ObjGetStreamInfo, ObjDetach,
};

}  // namespace

extern "C" int32_t MpgCreateObject(MpgObject** out) {
  if (!out) return 0;
  *out = nullptr;
  void* mem = std::calloc(1, sizeof(ObjectImpl));
  if (!mem) return 0;
  ObjectImpl* o = new (mem) ObjectImpl;
  o->base.ops = &kObjectOps;
  // The count and the operations table are set before the pointer is handed out; the caller owns
  // this first reference and gives it up through Release.
  o->refs.store(1);
  *out = &o->base;
  return 1;
}
