#include "pellmill/ui/file_filters.h"

#include <QCoreApplication>
#include <string>
#include <vector>

#include "pellmill/plugin_registry.h"

namespace pellmill::ui {

std::string CombinedFilter(const PluginRegistry& registry) {
  std::string patterns;
  std::string filters;
  for (const PluginEntry& entry : registry.entries()) {
    for (const std::string& ext : entry.extensions) patterns += "*." + ext + ";";
    if (entry.descriptor && entry.descriptor->filter) {
      std::string own = entry.descriptor->filter;
      if (!own.empty() && own.back() == '#') own.back() = '@';
      filters += own;
    }
  }
  std::string combined = "All Support File@";
  if (!patterns.empty()) {
    patterns.back() = '@';
    combined += patterns;
  }
  combined += filters;
  combined += "All File(*.*)@*.*@@";
  return combined;
}

QString FilterDescription(std::string_view description) {
  // "Wave Files(*.wav)": the name before the patterns is looked up in the language in use; the
  // patterns stay as the plug-in wrote them. A name nobody translated reads as written.
  const size_t open = description.find('(');
  const std::string name(description.substr(0, open));
  QString text = QCoreApplication::translate("pellmill::ui::FileFilters", name.c_str());
  if (open != std::string_view::npos) {
    const std::string_view rest = description.substr(open);
    text += QString::fromUtf8(rest.data(), qsizetype(rest.size()));
  }
  return text;
}

QStringList DialogNameFilters(std::string_view combined) {
  // Split into fields; a description is followed by its patterns. A description whose next field
  // holds no pattern ("All Support File" when no plug-in is installed) offers nothing.
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < combined.size()) {
    const size_t end = combined.find('@', pos);
    fields.push_back(combined.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  QStringList result;
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    // An empty field (a plug-in's filter may hold "@@") describes nothing; the pairs after it
    // still count.
    if (fields[i].empty()) continue;
    const std::string_view next = fields[i + 1];
    const bool patterns_follow = next.find('*') != std::string_view::npos &&
                                 next.find_first_of("( ") == std::string_view::npos;
    if (!patterns_follow) continue;
    QString patterns = QString::fromUtf8(fields[i + 1].data(), qsizetype(fields[i + 1].size()));
    patterns.replace(u';', u' ');
    result << FilterDescription(fields[i]) + QStringLiteral(" (") + patterns.simplified() +
                  QStringLiteral(")");
    ++i;
  }
  return result;
}

}  // namespace pellmill::ui
