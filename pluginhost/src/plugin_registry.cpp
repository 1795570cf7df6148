#include "pellmill/plugin_registry.h"

#include <dirent.h>

#include <algorithm>

#include "pellmill/platform/dynlib.h"
#include "pellmill/platform/paths.h"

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

PluginRegistry::~PluginRegistry() {
  UnloadAll();
}

size_t PluginRegistry::Scan(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(name);
    }
    closedir(dir);
  }
  // Name order keeps "first registered wins" the same on every machine.
  std::sort(names.begin(), names.end());

  size_t added = 0;
  for (const std::string& name : names) {
    std::string path = folder + name;
    if (entries_.size() >= kMaxPlugins) {
      warnings_.push_back(path + ": ignored, the table holds at most 20 plug-ins");
      continue;
    }
    std::string error;
    void* library = platform::LoadLibrary(path, &error);
    if (!library) {
      warnings_.push_back(path + ": " + error);
      continue;
    }
    auto entry = reinterpret_cast<GetVeltAudioFn>(platform::FindSymbol(library, PLUGIN_ENTRY_NAME));
    const PluginDescriptor* descriptor = entry ? entry() : nullptr;
    if (!descriptor) {
      platform::UnloadLibrary(library);
      continue;
    }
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
