// The thin C face that a decoder plug-in puts over its reader class. The plug-in contract holds one
// open file at a time in static data, so the face owns one reader per plug-in library and forwards
// each slot of the record to it. Plug-ins are loaded with hidden symbols and RTLD_LOCAL, so two
// libraries built over the same reader class still have a reader each.
//
// Reader must offer: bool Open(const char* path); int32_t Seek(int32_t offset, int32_t origin);
// int32_t Read(void* buffer, int32_t capacity); void Close(); int32_t GetInfo(int32_t question).
#pragma once

#ifdef __cplusplus

#include "pellmill/plugin.h"

namespace pellmill {

template <class Reader>
struct DecoderFace {
  static Reader& Instance() {
    static Reader reader;
    return reader;
  }
  static int32_t Open(const void* arg) {
    return Instance().Open(static_cast<const char*>(arg)) ? 1 : 0;
  }
  static int32_t Seek(int32_t offset, int32_t origin) { return Instance().Seek(offset, origin); }
  // Decoding starts at Open and needs nothing undone before Close: Start and Stop do nothing.
  static void Nothing() {}
  static int32_t Read(void* buffer, int32_t capacity) { return Instance().Read(buffer, capacity); }
  static void Close() { Instance().Close(); }
  static int32_t GetInfo(int32_t question) { return Instance().GetInfo(question); }

  // The plug-in record over this face. command may be null (the plug-in takes no commands).
  static constexpr PluginDescriptor Describe(const char* name, const char* filter, uint32_t flags,
                                             int32_t (*command)(int32_t, intptr_t) = nullptr) {
    return PluginDescriptor{
        .size = sizeof(PluginDescriptor),
        .name = name,
        .filter = filter,
        .flags = flags,
        .Open = Open,
        .Seek = Seek,
        .Start = Nothing,
        .Read = Read,
        .Write = nullptr,
        .Auxiliary = nullptr,
        .Stop = Nothing,
        .Close = Close,
        .GetInfo = GetInfo,
        .Command = command,
    };
  }
};

}  // namespace pellmill

#endif
