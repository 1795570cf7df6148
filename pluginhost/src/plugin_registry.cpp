#include "pellmill/plugin_registry.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>

#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/files.h"
#include "pellmill/platform/folders.h"
#include "pellmill/platform/paths.h"
#include "pellmill/platform/process.h"
#include "pellmill/platform/user_dirs.h"

namespace pellmill {

std::vector<std::string> ParsePluginFilter(const char* filter) {
  std::vector<std::string> extensions;
  if (!filter) return extensions;
  bool pattern_field = false;  // fields alternate: description, patterns, description, ...
  for (const char* p = filter; *p && *p != '#'; ++p) {
    if (*p == '@') {
      pattern_field = !pattern_field;
      continue;
    }
    if (!pattern_field || *p != '.') continue;
    const char* start = p + 1;
    const char* end = start;
    while (*end && *end != ';' && *end != '@' && *end != '#') ++end;
    const size_t length = static_cast<size_t>(end - start);
    if (length > 0 && length <= kPluginExtensionLength &&
        extensions.size() < kMaxPluginExtensions) {
      extensions.emplace_back(start, length);
    }
    p = end - 1;
  }
  return extensions;
}

std::vector<std::pair<std::string, std::string>> PluginFilterPairs(const char* filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!filter) return pairs;
  std::string_view text(filter);
  text = text.substr(0, text.find('#'));
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t at = text.find('@', start);
    fields.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  for (size_t i = 0; i + 1 < fields.size(); i += 2) pairs.emplace_back(fields[i], fields[i + 1]);
  return pairs;
}

namespace {

constexpr std::string_view kCacheHeader = "pellmill plug-in cache 1";
// A cache that long is not ours: a folder holds a few plug-ins, each line is short.
constexpr size_t kCacheMaxLines = 1000;

std::vector<std::string> LibraryNames(const std::string& folder) {
  std::vector<std::string> names;
  std::vector<platform::FolderEntry> entries;
  // In name order, which keeps "first registered wins" the same on every machine.
  if (!platform::ListFolder(folder, &entries)) return names;
  for (platform::FolderEntry& e : entries) {
    const std::string& name = e.name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
      names.push_back(std::move(e.name));
    }
  }
  return names;
}

// The identity of a library file; false when it cannot be read.
bool Identify(const std::string& path, PluginCacheEntry* info) {
  const std::optional<platform::FileStamp> stamp = platform::StampOfFile(path);
  if (!stamp) return false;
  info->size = stamp->size;
  info->inode = stamp->inode;
  info->mtime_ns = stamp->mtime_ns;
  info->ctime_ns = stamp->ctime_ns;
  return true;
}

bool SameFile(const PluginCacheEntry& a, const PluginCacheEntry& b) {
  return a.size == b.size && a.inode == b.inode && a.mtime_ns == b.mtime_ns &&
         a.ctime_ns == b.ctime_ns;
}

template <typename T>
bool Number(std::string_view field, T* value) {
  if (field.empty()) return false;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *value);
  return ec == std::errc() && end == field.data() + field.size();
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The fields a line may hold: no control characters (the separators among them), a name within
// the folder, an extension as a filter keeps it.
bool Printable(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}
bool NameField(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && Printable(name) &&
         name.find('/') == std::string_view::npos;
}
bool ExtensionField(std::string_view ext) {
  return !ext.empty() && ext.size() <= kPluginExtensionLength && Printable(ext) &&
         ext.find(';') == std::string_view::npos;
}

bool ParseLine(std::string_view line, PluginCacheEntry* out) {
  const std::vector<std::string_view> f = Split(line, '\t');
  if (f.size() != 7) return false;
  PluginCacheEntry e;
  if (!NameField(f[0])) return false;
  e.name = f[0];
  if (!Number(f[1], &e.size) || !Number(f[2], &e.inode) || !Number(f[3], &e.mtime_ns) ||
      !Number(f[4], &e.ctime_ns)) {
    return false;
  }
  if (f[5] != "d" && f[5] != "o") return false;
  e.decoder = f[5] == "d";
  if (!f[6].empty()) {
    for (std::string_view ext : Split(f[6], ';')) {
      if (!ExtensionField(ext) || e.extensions.size() >= kMaxPluginExtensions) {
        return false;
      }
      e.extensions.emplace_back(ext);
    }
  }
  if (!e.decoder && !e.extensions.empty()) return false;
  *out = std::move(e);
  return true;
}

bool Cacheable(const PluginCacheEntry& e) {
  return NameField(e.name) && e.extensions.size() <= kMaxPluginExtensions &&
         std::all_of(e.extensions.begin(), e.extensions.end(),
                     [](const std::string& x) { return ExtensionField(x); });
}

std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = platform::OpenRegularStream(path)) {
    char chunk[4096];
    size_t n;
    // Far beyond any real cache; a larger file is not read further.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20)) {
      text.append(chunk, n);
    }
    std::fclose(f);
  }
  return text;
}

}  // namespace

std::vector<PluginCacheEntry> ParsePluginCache(std::string_view text) {
  std::vector<PluginCacheEntry> entries;
  std::vector<std::string_view> lines = Split(text, '\n');
  if (lines.empty() || lines[0] != kCacheHeader) return entries;
  for (size_t i = 1; i < lines.size() && i <= kCacheMaxLines; ++i) {
    PluginCacheEntry e;
    if (ParseLine(lines[i], &e)) entries.push_back(std::move(e));
  }
  return entries;
}

std::string FormatPluginCache(const std::vector<PluginCacheEntry>& entries) {
  std::string text(kCacheHeader);
  text += '\n';
  for (const PluginCacheEntry& e : entries) {
    if (!Cacheable(e)) continue;
    text += e.name + '\t' + std::to_string(e.size) + '\t' + std::to_string(e.inode) + '\t' +
            std::to_string(e.mtime_ns) + '\t' + std::to_string(e.ctime_ns) + '\t' +
            (e.decoder ? 'd' : 'o') + '\t';
    for (size_t i = 0; i < e.extensions.size(); ++i) {
      if (i > 0) text += ';';
      text += e.extensions[i];
    }
    text += '\n';
  }
  return text;
}

std::string PluginCachePath(const std::string& folder) {
  const std::string runtime = platform::RuntimeFolder();
  if (runtime.empty()) return {};
  // One file per plug-in folder (several program folders may be in use), named by a hash of the
  // folder's absolute path (FNV-1a, the same in every build).
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : platform::AbsolutePath(folder)) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "plugins-%016llx.cache", static_cast<unsigned long long>(hash));
  return runtime + name;
}

PluginRegistry::~PluginRegistry() {
  UnloadAll();
}

// Loads one library and asks for its record. False when it does not load (with a warning);
// *library is null then and also when it has no record (it is unloaded again).
bool PluginRegistry::Probe(const std::string& path, void** library,
                           const PluginDescriptor** descriptor) {
  *descriptor = nullptr;
  std::string error;
  *library = platform::LoadLibrary(path, &error);
  if (!*library) {
    warnings_.push_back(path + ": " + error);
    return false;
  }
  auto entry = reinterpret_cast<GetVeltAudioFn>(platform::FindSymbol(*library, PLUGIN_ENTRY_NAME));
  *descriptor = entry ? entry() : nullptr;
  if (!*descriptor) {
    platform::UnloadLibrary(*library);
    *library = nullptr;
  }
  return true;
}

size_t PluginRegistry::Scan(const std::string& folder) {
  size_t added = 0;
  for (const std::string& name : LibraryNames(folder)) {
    std::string path = folder + name;
    if (entries_.size() >= kMaxPlugins) {
      warnings_.push_back(path + ": ignored, the table holds at most 20 plug-ins");
      continue;
    }
    void* library = nullptr;
    const PluginDescriptor* descriptor = nullptr;
    Probe(path, &library, &descriptor);
    if (!library) continue;
    if (!(descriptor->flags & PLUGIN_FLAG_DECODER)) {
      other_libraries_.push_back(library);
      continue;
    }
    entries_.push_back({library, descriptor, path, ParsePluginFilter(descriptor->filter),
                        std::make_shared<std::mutex>()});
    ++added;
  }
  return added;
}

size_t PluginRegistry::ScanFor(const std::string& folder,
                               const std::vector<std::string>& extensions,
                               const std::string& cache_path) {
  const std::string old_text = cache_path.empty() ? std::string() : ReadText(cache_path);
  std::map<std::string, PluginCacheEntry> known;
  for (PluginCacheEntry& e : ParsePluginCache(old_text)) known[e.name] = std::move(e);

  // The extensions still without a decoder; Find compares whole, ignoring case.
  std::vector<std::string> wanted;
  auto is_wanted = [&](const std::string& ext) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const std::string& w) { return platform::EqualsIgnoreCase(w, ext); });
  };
  for (const std::string& ext : extensions) {
    if (ext.size() >= 2 && !is_wanted(ext)) wanted.push_back(ext);
  }
  auto claims = [&](const std::vector<std::string>& exts) {
    return std::any_of(exts.begin(), exts.end(), is_wanted);
  };

  std::vector<PluginCacheEntry> now;  // the cache's next text, in file-name order
  size_t added = 0;
  // The entries a whole Scan would have made so far: its limit of 20 counts them all.
  size_t decoders = entries_.size();
  for (const std::string& name : LibraryNames(folder)) {
    const std::string path = folder + name;
    if (decoders >= kMaxPlugins) {
      warnings_.push_back(path + ": ignored, the table holds at most 20 plug-ins");
      continue;
    }
    PluginCacheEntry info;
    info.name = name;
    const bool identified = Identify(path, &info);
    const auto it = known.find(name);
    const bool from_cache = identified && it != known.end() && SameFile(it->second, info);
    if (from_cache) {
      if (!it->second.decoder) {
        now.push_back(it->second);
        continue;
      }
      ++decoders;
      // Loaded only when it serves a wanted extension; then what the library says of itself
      // counts, not the cache.
      if (!claims(it->second.extensions)) {
        now.push_back(it->second);
        continue;
      }
    } else if (wanted.empty()) {
      // Unknown or changed, but nothing is left to find: learnt the next time it may matter.
      continue;
    }
    void* library = nullptr;
    const PluginDescriptor* descriptor = nullptr;
    const bool loadable = Probe(path, &library, &descriptor);
    info.decoder = library && (descriptor->flags & PLUGIN_FLAG_DECODER);
    if (info.decoder) info.extensions = ParsePluginFilter(descriptor->filter);
    // A library that does not load is not cached: it is tried (and reported) every time.
    if (identified && loadable) now.push_back(info);
    if (info.decoder && !from_cache) ++decoders;
    if (!library) continue;
    if (!info.decoder || !claims(info.extensions)) {
      // Kept loaded, as a whole scan keeps it.
      other_libraries_.push_back(library);
      continue;
    }
    entries_.push_back(
        {library, descriptor, path, info.extensions, std::make_shared<std::mutex>()});
    std::erase_if(wanted, [&](const std::string& w) {
      return std::any_of(info.extensions.begin(), info.extensions.end(),
                         [&](const std::string& e) { return platform::EqualsIgnoreCase(w, e); });
    });
    ++added;
  }
  if (!cache_path.empty()) {
    const std::string text = FormatPluginCache(now);
    // Replaced whole, so a reader never sees half a file; of several processes writing at once
    // the last one wins with a whole file.
    std::string why;
    if (text != old_text && !platform::ReplaceFileContent(cache_path, text, &why)) {
      warnings_.push_back("the plug-in cache cannot be written: " + why);
    }
  }
  return added;
}

bool PluginRegistry::Add(const PluginDescriptor* descriptor, const std::string& path) {
  if (!descriptor || !(descriptor->flags & PLUGIN_FLAG_DECODER) || entries_.size() >= kMaxPlugins) {
    return false;
  }
  // A built-in entry has no library of its own; mark it loaded with a non-null handle it never
  // unloads.
  entries_.push_back({const_cast<PluginDescriptor*>(descriptor), descriptor, path,
                      ParsePluginFilter(descriptor->filter), std::make_shared<std::mutex>()});
  return true;
}

const PluginEntry* PluginRegistry::FindExtension(std::string_view extension) const {
  if (extension.size() < 2) return nullptr;
  for (const PluginEntry& entry : entries_) {
    for (const std::string& ext : entry.extensions) {
      if (platform::EqualsIgnoreCase(ext, extension)) {
        return entry.library ? &entry : nullptr;
      }
    }
  }
  return nullptr;
}

const PluginEntry* PluginRegistry::Find(std::string_view path) const {
  return FindExtension(platform::Extension(path));
}

void PluginRegistry::UnloadAll() {
  for (PluginEntry& entry : entries_) {
    if (entry.library && entry.library != entry.descriptor) platform::UnloadLibrary(entry.library);
    entry.library = nullptr;
  }
  for (void* library : other_libraries_) platform::UnloadLibrary(library);
  other_libraries_.clear();
}

int ReadCapacity(const PluginDescriptor* descriptor) {
  return (descriptor->flags & PLUGIN_READ_CLASS_MASK) == PLUGIN_READ_CLASS_LARGE
             ? PLUGIN_READ_SIZE_LARGE
             : PLUGIN_READ_SIZE_SMALL;
}

}  // namespace pellmill
