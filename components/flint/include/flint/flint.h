/* Flint: the MP3 encoder of the conversion server, over LAME. One encoding at a time per process.
 *
 * Exports, by ordinal:
 *   1 FlintSetSourceRate(hz)        sample rate of the PCM that FlintEncode gets
 *   2 FlintSetSourceBits(bits)      8 (unsigned) or 16 (signed little-endian)
 *   3 FlintSetSourceChannels(n)     1 or 2, interleaved
 *   4 FlintSetOutputRate(hz)        sample rate of the MP3 (the encoder resamples)
 *   5 FlintSetBitRate(kbps)         constant bit rate
 *   6 FlintSetOutputChannels(n)     1 (mono) or 2 (joint stereo); the encoder mixes down
 *   7 FlintOpen(path)               creates the MP3 file; nonzero when open
 *   8 FlintEncode(pcm, bytes)       nonzero while everything was encoded and written
 *   9 FlintClose()                  flushes, writes the length tag, closes; nonzero on success
 * Settings 1-6 hold for the next FlintOpen. FlintLastError() says why a call failed. */
#ifndef FLINT_H
#define FLINT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FLINT_API __attribute__((visibility("default")))
#else
#define FLINT_API
#endif

FLINT_API void FlintSetSourceRate(int32_t hz);                 /* ordinal 1 */
FLINT_API void FlintSetSourceBits(int32_t bits);               /* ordinal 2 */
FLINT_API void FlintSetSourceChannels(int32_t channels);       /* ordinal 3 */
FLINT_API void FlintSetOutputRate(int32_t hz);                 /* ordinal 4 */
FLINT_API void FlintSetBitRate(int32_t kbps);                  /* ordinal 5 */
FLINT_API void FlintSetOutputChannels(int32_t channels);       /* ordinal 6 */
FLINT_API int32_t FlintOpen(const char* path);                 /* ordinal 7 */
FLINT_API int32_t FlintEncode(const void* pcm, int32_t bytes); /* ordinal 8 */
FLINT_API int32_t FlintClose(void);                            /* ordinal 9 */
FLINT_API const char* FlintLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* FLINT_H */
