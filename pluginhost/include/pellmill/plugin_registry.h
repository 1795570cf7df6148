// The host's table of decoder plug-ins: built by scanning DllFile/ in file-name order, looked up by
// file extension.
//
// Thread contract. The table is built (Scan, Add) and torn down (UnloadAll) by the owning thread
// while no other thread uses it; in between, Find and FindExtension may be called from any thread.
// A plug-in keeps the state of its one open file in process-wide data, so its operations must never
// run on two threads at once: every user holds the entry's lock (PluginEntry::Lock) around each
// whole sequence from Open to Close, and around any other call into the descriptor. In the main
// program the song list (adding songs), the batch estimate, the player and the search all open
// files through the same entries; the lock makes them take turns. Hold no other lock of the
// caller's while waiting for an entry's lock, and never two entries' locks at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pellmill/plugin.h"

namespace pellmill {

inline constexpr size_t kMaxPlugins = 20;
inline constexpr size_t kMaxPluginExtensions = 20;
// Extensions keep up to eight characters (".flac", ".opus" and ".mpeg" stay whole); a longer one
// is not registered, since a cut one would claim files of another type.
inline constexpr size_t kPluginExtensionLength = 8;

// Extensions named by the pattern fields of a filter text ("Desc@*.a;*.b@Desc@*.c#"): every '.' in
// a pattern field starts one, running to the next ';', '@' or '#'. At most kMaxPluginExtensions;
// later ones are dropped.
std::vector<std::string> ParsePluginFilter(const char* filter);

// Description/pattern pairs of a filter text, for open-file dialogs.
std::vector<std::pair<std::string, std::string>> PluginFilterPairs(const char* filter);

struct PluginEntry {
  void* library = nullptr;  // null once unloaded
  const PluginDescriptor* descriptor = nullptr;
  std::string path;
  std::vector<std::string> extensions;
  // Serialises every use of the plug-in (see the contract above).
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

  [[nodiscard]] std::unique_lock<std::mutex> Lock() const { return std::unique_lock(*mutex); }
};

class PluginRegistry {
 public:
  PluginRegistry() = default;
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // Appends the decoders found in folder (a program folder's "DllFile/") in file-name order. A
  // library without GetVeltAudio or with a null record is unloaded; one without the decoder bit is
  // kept loaded but not entered. At most kMaxPlugins entries; libraries beyond are unloaded.
  // Returns the number of entries added. Problems are collected in warnings().
  size_t Scan(const std::string& folder);

  // Adds a descriptor that lives in this process (tests, built-in decoders).
  bool Add(const PluginDescriptor* descriptor, const std::string& path = {});

  // The decoder for the extension of path (text after the last '.' of its file name; shorter than
  // two characters finds none): the first entry, in registration order, whose extension equals it
  // whole, ignoring ASCII case. Null when none, or when that entry was unloaded.
  const PluginEntry* Find(std::string_view path) const;
  const PluginEntry* FindExtension(std::string_view extension) const;

  // Unloads every library and marks the entries unloaded.
  void UnloadAll();

  const std::vector<PluginEntry>& entries() const { return entries_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::vector<PluginEntry> entries_;
  std::vector<void*> other_libraries_;  // loaded plug-ins without the decoder bit
  std::vector<std::string> warnings_;
};

// The read capacity a host passes to Read for this plug-in: 32768 for read-size class 5, else
// 16384.
int ReadCapacity(const PluginDescriptor* descriptor);

}  // namespace pellmill
