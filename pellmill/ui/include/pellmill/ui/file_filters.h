// The file filters of the open-files dialog: what the decoder plug-ins offer, as one combined
// filter.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

#include "pellmill/core/music_files.h"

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
// ("Description (*.a *.b)"), first pair first, each description in the language in use.
QStringList DialogNameFilters(std::string_view combined);

// One filter description ("Wave Files(*.wav)") with its name translated (context
// "pellmill::ui::FileFilters", keyed by the English name) and its patterns kept.
QString FilterDescription(std::string_view description);

// The music-file test of the search lives in the core (music_files.h).
using core::IsMusicFile;

}  // namespace pellmill::ui
