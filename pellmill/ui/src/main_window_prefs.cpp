// The preferences command of the main window (button 50054): the sheet on its first page.
#include "pellmill/ui/main_window.h"
#include "pellmill/ui/preferences.h"

namespace pellmill::ui {

void MainWindow::OpenPreferencesSheet() {
  OpenPreferences(session_, this);
}

}  // namespace pellmill::ui
