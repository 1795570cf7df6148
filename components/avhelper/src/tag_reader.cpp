// libpellmill_tags.so: the tag texts of AudioSource behind a C face (see tag_reader.h).
#include "pellmill/av/tag_reader.h"

#include <deque>
#include <new>
#include <string>

#include "pellmill/av/audio_source.h"

#define PELLMILL_TAGS_EXPORT __attribute__((visibility("default")))

struct PellmillTagFile {
  pellmill::av::AudioSource source;
  // The texts handed out so far; a deque keeps each one where it is while more are added.
  std::deque<std::string> texts;
};

extern "C" PELLMILL_TAGS_EXPORT PellmillTagFile* PellmillTagsOpen(const char* path) {
  if (!path) return nullptr;
  try {
    auto* file = new PellmillTagFile;
    if (!file->source.Open(path, nullptr)) {
      delete file;
      return nullptr;
    }
    return file;
  } catch (...) {
    return nullptr;
  }
}

extern "C" PELLMILL_TAGS_EXPORT const char* PellmillTagsGet(PellmillTagFile* file,
                                                            const char* key) {
  if (!file || !key) return "";
  try {
    return file->texts.emplace_back(file->source.Tag(key)).c_str();
  } catch (...) {
    return "";
  }
}

extern "C" PELLMILL_TAGS_EXPORT void PellmillTagsClose(PellmillTagFile* file) {
  delete file;
}
