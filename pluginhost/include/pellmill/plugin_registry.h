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

#include <cstdint>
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

// What a scan learned of one library of a DllFile/ folder, kept between runs so that a host
// that needs the decoders of a few extensions (a player, a one-file command) loads only those: the
// file's identity (a rebuilt or replaced library never matches its old line), whether it is a
// decoder, and its extensions.
struct PluginCacheEntry {
  std::string name;  // file name within the folder
  uint64_t size = 0, inode = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool decoder = false;  // false: an output plug-in, or no record at all
  std::vector<std::string> extensions;
  bool operator==(const PluginCacheEntry&) const = default;
};

// The text of a cache file (docs/formats/plugin_cache.md) and back. Lines that do not parse, or
// that break the limits of a filter's extensions, are left out: they only make the scan load that
// library again. A text without the header line gives nothing.
std::vector<PluginCacheEntry> ParsePluginCache(std::string_view text);
std::string FormatPluginCache(const std::vector<PluginCacheEntry>& entries);
// Where a per-user cache of folder lives: the user's runtime folder, one file per plug-in folder.
// Empty when that folder cannot be made safe (the scan then goes without a cache).
std::string PluginCachePath(const std::string& folder);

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

  // Like Scan, but enters only the decoders that Find would pick for the given extensions (the
  // first, in file-name order, that lists each), and loads no other library whose line in the
  // cache file still matches the file. Libraries that the cache does not know (or knows in another
  // version) are loaded as Scan would, and the cache is brought up to date. An empty cache_path
  // means no cache. Returns the number of entries added.
  size_t ScanFor(const std::string& folder, const std::vector<std::string>& extensions,
                 const std::string& cache_path);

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
  bool Probe(const std::string& path, void** library, const PluginDescriptor** descriptor);

  std::vector<PluginEntry> entries_;
  std::vector<void*> other_libraries_;  // loaded plug-ins without the decoder bit
  std::vector<std::string> warnings_;
};

// The read capacity a host passes to Read for this plug-in: 32768 for read-size class 5, else
// 16384.
int ReadCapacity(const PluginDescriptor* descriptor);

}  // namespace pellmill
