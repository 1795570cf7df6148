// garnet-decode FILE: decodes an MPEG audio file to raw 16-bit PCM on standard output, streaming
// the file through a derived decoder. The stand-in for `pellmill-cli decode --raw` in compare.sh.
#include <cstdio>

#include "garnet/garnet.h"

namespace {

class FileDecoder : public MpegAudioDecoder {
 public:
  explicit FileDecoder(FILE* f) : file_(f) {}
  int32_t ReadInput(void* buffer, int32_t length) override {
    return static_cast<int32_t>(fread(buffer, 1, static_cast<size_t>(length), file_));
  }

 private:
  FILE* file_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: garnet-decode FILE > out.raw\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  static FileDecoder decoder(in);
  decoder.Restart();
  int32_t rate = 0, stereo = 0;
  decoder.OpenStream(&rate, &stereo);
  static unsigned char out[8 * GARNET_MAX_FRAME_BYTES];
  size_t used = 0;
  int32_t n;
  while ((n = decoder.Decode(out + used)) > 0) {
    used += static_cast<size_t>(n);
    if (used > sizeof(out) - GARNET_MAX_FRAME_BYTES) {
      std::fwrite(out, 1, used, stdout);
      used = 0;
    }
  }
  std::fwrite(out, 1, used, stdout);
  decoder.CloseStream();
  std::fclose(in);
  return 0;
}
