/* garnet: MPEG-1 and MPEG-2 (lower sampling frequencies) audio decoder, layers I, II and III,
 * with a 16-bit fixed-point synthesis filter.
 *
 * Three ways to use it:
 *  - the C++ class MpegAudioDecoder (exported), for callers that embed it or derive from it and
 *    supply their own bytes by overriding ReadInput;
 *  - flat C functions on an opaque decoder pointer (MpgCreate ... MpgDestroy);
 *  - a reference-counted object with a table of operations (MpgCreateObject) that can read from
 *    an attached StreamSource.
 *
 * The library's historic exports were numbered; each function below carries its number
 * ("ordinal N"), and callers that are told to call ordinal N call the function of that row.
 *
 * Output: 16-bit signed PCM in host (little-endian) order; two channels interleaved, left first.
 * One Decode call writes one frame's samples: at most 2304 values (4608 bytes).
 *
 * Threads: a decoder is used by one thread at a time. The process-wide tables are built once,
 * safely, when the first decoder is made. The reference count of the object form is atomic.
 */
#ifndef GARNET_GARNET_H
#define GARNET_GARNET_H

#include <stdint.h>

#if defined(__GNUC__)
#define GARNET_API __attribute__((visibility("default")))
#else
#define GARNET_API
#endif

/* Largest number of bytes one Decode call writes. */
#define GARNET_MAX_FRAME_BYTES 4608

/* Channel output codes (what a two-channel stream becomes). */
#define GARNET_CHANNELS_LEFT 0
#define GARNET_CHANNELS_RIGHT 1
#define GARNET_CHANNELS_MIX 3
#define GARNET_CHANNELS_STEREO 2 /* any value other than 0, 1, 3 */

/* Rate codes. */
#define GARNET_RATE_FULL (-1) /* 0 means the same */
#define GARNET_RATE_HALF 1

/* Synthesis kernels. */
#define GARNET_SYNTH_AUTO 0
#define GARNET_SYNTH_PORTABLE 1
#define GARNET_SYNTH_SSE2 2
#define GARNET_SYNTH_AVX2 3

/* Layer III inverse transform (long-block IMDCT) kernels. */
#define GARNET_IMDCT_AUTO 0
#define GARNET_IMDCT_PORTABLE 1
#define GARNET_IMDCT_SSE2 2

/* Room the decoder object takes (for ordinal 11, which constructs into caller memory). */
#define GARNET_DECODER_SIZE 28696

#ifdef __cplusplus

/* The decoder. One instance decodes one stream at a time and holds all of its state (no heap
 * memory). Call Restart once after construction before reading a stream. */
class GARNET_API MpegAudioDecoder {
 public:
  MpegAudioDecoder();          /* ordinal 11 (MpegAudioDecoder_Construct) */
  virtual ~MpegAudioDecoder(); /* ordinal 12 (MpegAudioDecoder_Destruct) */
  MpegAudioDecoder(const MpegAudioDecoder&) = delete;
  MpegAudioDecoder& operator=(const MpegAudioDecoder&) = delete;

  /* ordinal 13. Copies up to length bytes of input into buffer; returns how many, 0 at the end
   * of the input (and it must keep returning 0 once no more bytes will come). The default reads
   * the memory block of SetInputBuffer. */
  virtual int32_t ReadInput(void* buffer, int32_t length);

  int32_t Restart();                                   /* ordinal 14; returns 1 */
  int32_t ResetStream();                               /* ordinal 15; returns 0 */
  void SetInputBuffer(const void* data, int32_t size); /* ordinal 16 */
  /* ordinal 17: finds the first frame and parses its header, then rewinds so that Decode starts
   * with that frame. Returns the layer (1..3; 4 reserved). */
  int32_t OpenStream(int32_t* sampleRate, int32_t* stereo);
  /* ordinal 18: resets the decoding state and the synthesis history; returns rateCode. */
  int32_t SetOutputMode(int32_t channelCode, int32_t rateCode);
  /* ordinal 19: decodes frames until one yields samples or the input ends; returns the bytes
   * written to out (at least GARNET_MAX_FRAME_BYTES of room), 0 at the end. */
  int32_t Decode(void* out);
  /* ordinal 20: starts over with an empty bit reader on this block, then Decode. */
  int32_t DecodeBuffer(const void* data, int32_t size, void* out);
  /* ordinal 21: values of the current header and the bytes read for the last frame (including
   * bytes skipped to find it); returns the layer. Null pointers are allowed. */
  int32_t GetStreamInfo(int32_t* sampleRate, int32_t* stereo, int32_t* byteCount);
  int32_t CloseStream(); /* ordinal 22; returns 0 */

 protected:
  /* The memory-input reader behind the default ReadInput, for derived classes that fall back to
   * it. */
  int32_t ReadMemoryInput(void* buffer, int32_t length);

 private:
  /* The decoder state, placed at the first 16-byte boundary inside (the class itself keeps the
   * default alignment, so that derived classes allocate and free like any other). */
  unsigned char state_[28672 + 16];
};

extern "C" {
#else
typedef struct MpegAudioDecoder MpegAudioDecoder;
#endif

/* Flat functions (ordinals 1 to 10). */
GARNET_API MpegAudioDecoder* MpgCreate(void);                                                /* 1 */
GARNET_API int32_t MpgResetStream(MpegAudioDecoder* d);                                      /* 2 */
GARNET_API void MpgSetInputBuffer(MpegAudioDecoder* d, const void* data, int32_t size);      /* 3 */
GARNET_API int32_t MpgOpenStream(MpegAudioDecoder* d, int32_t* sampleRate, int32_t* stereo); /* 4 */
GARNET_API int32_t MpgSetOutputMode(MpegAudioDecoder* d, int32_t channelCode,
                                    int32_t rateCode);        /* 5 */
GARNET_API int32_t MpgDecode(MpegAudioDecoder* d, void* out); /* 6 */
GARNET_API int32_t MpgGetStreamInfo(MpegAudioDecoder* d, int32_t* sampleRate, int32_t* stereo,
                                    int32_t* byteCount); /* 7 */
GARNET_API int32_t MpgDecodeBuffer(MpegAudioDecoder* d, const void* data, int32_t size,
                                   void* out); /* 8 */
GARNET_API int32_t MpgQueryStreamInfo(MpegAudioDecoder* d, int32_t* sampleRate, int32_t* stereo,
                                      int32_t* byteCount); /* 9 */
GARNET_API void MpgDestroy(MpegAudioDecoder* d);           /* 10 */

/* Class members for callers that embed the decoder (ordinals 11 to 22). */
GARNET_API MpegAudioDecoder* MpegAudioDecoder_Construct(void* memory); /* 11 */
GARNET_API void MpegAudioDecoder_Destruct(MpegAudioDecoder* d);        /* 12 */
GARNET_API int32_t MpegAudioDecoder_ReadInput(MpegAudioDecoder* d, void* buffer,
                                              int32_t length);        /* 13 */
GARNET_API int32_t MpegAudioDecoder_Restart(MpegAudioDecoder* d);     /* 14 */
GARNET_API int32_t MpegAudioDecoder_ResetStream(MpegAudioDecoder* d); /* 15 */
GARNET_API void MpegAudioDecoder_SetInputBuffer(MpegAudioDecoder* d, const void* data,
                                                int32_t size); /* 16 */
GARNET_API int32_t MpegAudioDecoder_OpenStream(MpegAudioDecoder* d, int32_t* sampleRate,
                                               int32_t* stereo); /* 17 */
GARNET_API int32_t MpegAudioDecoder_SetOutputMode(MpegAudioDecoder* d, int32_t channelCode,
                                                  int32_t rateCode);        /* 18 */
GARNET_API int32_t MpegAudioDecoder_Decode(MpegAudioDecoder* d, void* out); /* 19 */
GARNET_API int32_t MpegAudioDecoder_DecodeBuffer(MpegAudioDecoder* d, const void* data,
                                                 int32_t size, void* out); /* 20 */
GARNET_API int32_t MpegAudioDecoder_GetStreamInfo(MpegAudioDecoder* d, int32_t* sampleRate,
                                                  int32_t* stereo, int32_t* byteCount); /* 21 */
GARNET_API int32_t MpegAudioDecoder_CloseStream(MpegAudioDecoder* d);                   /* 22 */

/* A byte source for the object form: its fourth operation reads, with the meaning of
 * ReadInput. The first three are the source's own bookkeeping; this library never calls them. */
typedef struct StreamSource StreamSource;
typedef struct StreamSourceOps {
  void (*reserved0)(void);
  void (*reserved1)(void);
  void (*reserved2)(void);
  int32_t (*Read)(StreamSource* self, void* buffer, int32_t length);
} StreamSourceOps;
struct StreamSource {
  const StreamSourceOps* ops;
};

/* The reference-counted object (ordinal 23). */
typedef struct MpgObject MpgObject;
typedef struct MpgObjectOps {
  /* 0: stores the object itself in *out for any request and returns 1; adds no reference. */
  int32_t (*Query)(MpgObject* self, const void* request, void** out);
  int32_t (*AddRef)(MpgObject* self);  /* 1: returns the new count */
  int32_t (*Release)(MpgObject* self); /* 2: returns the new count; frees the object at 0 */
  int32_t (*Attach)(MpgObject* self, StreamSource* source); /* 3: read from source; Restart */
  int32_t (*ResetStream)(MpgObject* self);                  /* 4 */
  int32_t (*SetInputBuffer)(MpgObject* self, const void* data, int32_t size);   /* 5; returns 0 */
  int32_t (*OpenStream)(MpgObject* self, int32_t* sampleRate, int32_t* stereo); /* 6 */
  int32_t (*SetOutputMode)(MpgObject* self, int32_t channelCode, int32_t rateCode);    /* 7 */
  int32_t (*Decode)(MpgObject* self, void* out);                                       /* 8 */
  int32_t (*DecodeBuffer)(MpgObject* self, const void* data, int32_t size, void* out); /* 9 */
  int32_t (*GetStreamInfo)(MpgObject* self, int32_t* sampleRate, int32_t* stereo,
                           int32_t* byteCount); /* 10 */
  int32_t (*Detach)(MpgObject* self);           /* 11: forgets the source; CloseStream */
} MpgObjectOps;
struct MpgObject {
  const MpgObjectOps* ops;
};

/* ordinal 23: creates the object with one reference; returns 1, or 0 with *out null when memory
 * is short. */
GARNET_API int32_t MpgCreateObject(MpgObject** out);

/* Synthesis kernel: force one (GARNET_SYNTH_*; AUTO picks the fastest the processor has).
 * Returns the kernel now active, or 0 when the requested one is not available. */
GARNET_API int32_t MpgSetSynthesis(int32_t kernel);
/* The active kernel: GARNET_SYNTH_PORTABLE, GARNET_SYNTH_SSE2 or GARNET_SYNTH_AVX2. */
GARNET_API int32_t MpgGetSynthesis(void);

/* Layer III inverse transform kernel: force one (GARNET_IMDCT_*; AUTO picks SSE2 when the
 * processor has it). Returns the kernel now active, or 0 when the requested one is not available.
 * The kernels agree within float rounding (bit for bit on x86-64 builds without fused
 * multiply-add). */
GARNET_API int32_t MpgSetImdct(int32_t kernel);
/* The active kernel: GARNET_IMDCT_PORTABLE or GARNET_IMDCT_SSE2. */
GARNET_API int32_t MpgGetImdct(void);

/* The library's identification text. */
GARNET_API extern const char MpgIdentification[];

#ifdef __cplusplus
}
#endif

#endif /* GARNET_GARNET_H */
