// The file filters of the open-files dialog and the music-file test of the search: what the
// decoder plug-ins offer, as one combined filter, and the fixed list of music extensions.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace pellmill {
class PluginRegistry;
}

namespace pellmill::ui {

// The combined filter in the plug-ins' filter syntax ('@' between fields): "All Support File@",
// every extension of every plug-in as "*.ext" joined by ';' and ended by '@', every plug-in's own
// filter with its closing '#' turned into '@', then "All File(*.*)@*.*@@". Grows with the
// plug-ins: it is never cut.
std::string CombinedFilter(const PluginRegistry& registry);

// The description/pattern pairs of a combined filter as the open-files dialog's name filters
// ("Description (*.a *.b)"), first pair first.
QStringList DialogNameFilters(std::string_view combined);

// True when path names an existing entry that is not a folder and whose extension is one of the
// music extensions of the search (CDA, MID, RMI, MPG, MPA, MP3, MP2, MP1, ABS, WAV, MP4, RA, RM,
// AC3, VOB, AVI, WMV, WMA), compared ignoring case.
bool IsMusicFile(const std::string& path);

}  // namespace pellmill::ui
