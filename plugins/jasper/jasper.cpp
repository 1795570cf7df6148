// The plug-in face of Jasper (ac3, vob, mpg, mpeg).
#include "jasper_decoder.h"
#include "pellmill/platform/paths.h"

namespace {

using pellmill::jasper::Jasper;

Jasper& Instance() {
  // The inner plug-in would take every file; the suite ships none under that name.
  static Jasper jasper(pellmill::platform::ProgramFolder() + "DllFile/pumice.so");
  return jasper;
}

int32_t Open(const void* path) {
  return Instance().Open(static_cast<const char*>(path));
}
int32_t Seek(int32_t offset, int32_t origin) {
  return Instance().Seek(offset, origin);
}
void Start() {
  Instance().Start();
}
int32_t Read(void* buffer, int32_t capacity) {
  return Instance().Read(buffer, capacity);
}
int32_t Write(const void* buffer, int32_t bytes) {
  return Instance().Write(buffer, bytes);
}
int32_t Auxiliary() {
  return Instance().Auxiliary();
}
void Stop() {
  Instance().Stop();
}
void Close() {
  Instance().Close();
}
int32_t GetInfo(int32_t question) {
  return Instance().GetInfo(question);
}
int32_t Command(int32_t command, intptr_t value) {
  return Instance().Command(command, value);
}

// Read can deliver up to the whole capacity, so hosts read in the large size (class 5).
constexpr PluginDescriptor kDescriptor{
    .size = sizeof(PluginDescriptor),
    .name = "Ac3Dec",
    .filter =
        "AC3 File(*.AC3)@*.AC3@DVD File(*.VOB)@*.VOB@"
        "MPEG Program Stream(*.MPG;*.MPEG)@*.MPG;*.MPEG#",
    .flags = PLUGIN_FLAG_DECODER | PLUGIN_READ_CLASS_LARGE,
    .Open = Open,
    .Seek = Seek,
    .Start = Start,
    .Read = Read,
    .Write = Write,
    .Auxiliary = Auxiliary,
    .Stop = Stop,
    .Close = Close,
    .GetInfo = GetInfo,
    .Command = Command,
};

}  // namespace

extern "C" PLUGIN_EXPORT const PluginDescriptor* GetVeltAudio(void) {
  return &kDescriptor;
}
