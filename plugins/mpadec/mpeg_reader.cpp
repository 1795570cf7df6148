// MPEG audio files for the decoder plug-in, over the garnet library.
//
// The file is streamed through a decoder whose ReadInput reads the audio part of the file (tags
// at either end excluded). Positions are bytes of the input file.
#include "mpeg_reader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "pellmill/platform/files.h"
#include "pellmill/plugin.h"

namespace pellmill::mpadec {

class FileDecoder : public MpegAudioDecoder {
 public:
  FILE* file = nullptr;
  int64_t readPos = 0;  // file offset of the next byte handed to the decoder
  int64_t end = 0;      // end of the audio part

  int32_t ReadInput(void* buffer, int32_t length) override {
    if (!file || readPos >= end || length <= 0) return 0;
    const int64_t left = end - readPos;
    const size_t want = static_cast<size_t>(length < left ? length : left);
    const size_t got = fread(buffer, 1, want, file);
    readPos += static_cast<int64_t>(got);
    if (got < want) end = readPos;  // read error or the file shrank: no more input
    return static_cast<int32_t>(got);
  }
};

namespace {

int32_t ClampPos(int64_t v) {
  return static_cast<int32_t>(v < 0 ? 0 : (v > 0x7FFFFFFF ? 0x7FFFFFFF : v));
}

}  // namespace

MpegReader::MpegReader() = default;

MpegReader::~MpegReader() {
  Close();
}

void MpegReader::Close() {
  if (decoder) {
    decoder->CloseStream();
    delete decoder;
    decoder = nullptr;
  }
  if (file) fclose(file);
  file = nullptr;
  pending = nullptr;
  pendingBytes = 0;
}

// Restarts decoding at file offset `pos` (a frame start): the decoder forgets the stream, so a
// layer III reservoir fills again before samples come.
void MpegReader::StartAt(int64_t pos) {
  decoder->ResetStream();
  decoder->readPos = pos;
  decoder->end = span.end;
  fseeko(file, static_cast<off_t>(pos), SEEK_SET);
  pending = nullptr;
  pendingBytes = 0;
}

bool MpegReader::Open(const char* path) {
  Close();
  if (!path) return false;
  // Only regular files: opening a FIFO given the name of a song would wait for a writer forever.
  file = pellmill::platform::OpenRegularStream(path);
  if (!file) return false;
  setvbuf(file, nullptr, _IOFBF, 1 << 16);
  if (fseeko(file, 0, SEEK_END) != 0) {
    Close();
    return false;
  }
  length = ftello(file);
  span = ::mpadec::FindAudioSpan(file, length);
  firstFrame = ::mpadec::FindFrame(file, span.start, span.end, nullptr, &first);
  if (firstFrame < 0) {
    Close();
    return false;
  }
  sampleRate = first.sampleRate;
  channels = first.channels;
  bitRate = ::mpadec::AverageBitRate(file, firstFrame, span.end, first);
  // An encoder's Xing/Info/VBRI frame holds no sound; decoding it would add a frame of silence.
  if (first.length > 0 && ::mpadec::IsInfoFrame(file, firstFrame, first))
    firstFrame += first.length;

  // One decoder per open file.
  decoder = new (std::nothrow) FileDecoder;
  if (!decoder) {
    Close();
    return false;
  }
  decoder->file = file;
  decoder->Restart();
  StartAt(firstFrame);
  return true;
}

int32_t MpegReader::Seek(int32_t offset, int32_t origin) {
  if (!file) return -1;
  if (origin == PLUGIN_SEEK_END) return ClampPos(length);
  int64_t target;
  if (origin == PLUGIN_SEEK_CUR) {
    if (offset == 0) return ClampPos(decoder->readPos);
    target = decoder->readPos + offset;
  } else {
    target = offset;
  }
  if (target <= firstFrame) {
    StartAt(firstFrame);
    return ClampPos(firstFrame);
  }
  // Land on the next frame of the same stream; past the last one, the end.
  const int64_t at = ::mpadec::FindFrame(file, target, span.end, &first, nullptr);
  const int64_t pos = at < 0 ? span.end : at;
  StartAt(pos);
  return ClampPos(pos);
}

// Decodes the next frame that matches the format announced by GetInfo and leaves its PCM in
// pendin Frames at another sample rate are dropped; a change between one and two channels is
// converted, so that Read always delivers what GetInfo describes.
bool MpegReader::NextFrame() {
  for (;;) {
    const int32_t bytes = decoder->Decode(frame);
    if (bytes <= 0) return false;
    int32_t rate = 0, stereo = 0;
    decoder->GetStreamInfo(&rate, &stereo, nullptr);
    if (rate != sampleRate) continue;
    const int32_t have = stereo ? 2 : 1;
    const int32_t values = bytes / 2;
    if (have == channels) {
      pending = reinterpret_cast<const uint8_t*>(frame);
      pendingBytes = bytes;
    } else if (have == 1) {
      for (int32_t i = 0; i < values; ++i) converted[2 * i] = converted[2 * i + 1] = frame[i];
      pending = reinterpret_cast<const uint8_t*>(converted);
      pendingBytes = bytes * 2;
    } else {
      for (int32_t i = 0; i < values / 2; ++i)
        converted[i] = static_cast<int16_t>((frame[2 * i] + frame[2 * i + 1]) / 2);
      pending = reinterpret_cast<const uint8_t*>(converted);
      pendingBytes = bytes / 2;
    }
    return true;
  }
}

int32_t MpegReader::Read(void* buffer, int32_t capacity) {
  if (!file || !buffer || capacity <= 0) return 0;
  // Bytes, not samples: a capacity that splits a sample leaves the rest for the next call.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < capacity) {
    if (pendingBytes == 0 && !NextFrame()) break;
    const int32_t n = pendingBytes < capacity - done ? pendingBytes : capacity - done;
    std::memcpy(out + done, pending, static_cast<size_t>(n));
    pending += n;
    pendingBytes -= n;
    done += n;
  }
  return done;
}

int32_t MpegReader::GetInfo(int32_t question) const {
  if (!file) return 0;
  switch (question) {
    case PLUGIN_INFO_SAMPLE_RATE:
      return sampleRate;
    case PLUGIN_INFO_CHANNELS:
      return channels;
    case PLUGIN_INFO_BITS:
      return 16;
    case PLUGIN_INFO_BIT_RATE:
      return bitRate;
    case PLUGIN_INFO_DURATION_MS: {
      // The frames' bytes at their average rate: exact for constant rates, close for others.
      const int64_t bytes = span.end - firstFrame;
      if (bitRate <= 0 || bytes <= 0) return 0;
      const int64_t ms = bytes * 8000 / bitRate;
      return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
    }
    default:
      return 0;
  }
}

}  // namespace pellmill::mpadec
