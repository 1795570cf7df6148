// The "Convert to" menu: every output kind the suite writes, in the lists' right-button menu. The
// skin's five convert buttons stay as they are; this menu also reaches FLAC, Ogg Vorbis, Opus and
// M4A, which have no button. Each entry starts the same confirm dialog and batch as a button.
#include <QAction>
#include <QMenu>

#include "pellmill/core/planning.h"
#include "pellmill/ui/main_window.h"

namespace pellmill::ui {

void MainWindow::BuildConvertMenu() {
  convert_menu_ = new QMenu(this);
  submenus_[4]->addSeparator();
  submenus_[4]->addMenu(convert_menu_);
  for (const core::OutputTypeInfo& type : core::OutputTypes()) {
    QAction* action = convert_menu_->addAction(QString());
    const auto command = static_cast<uint32_t>(type.command);
    action->setData(type.command);
    connect(action, &QAction::triggered, this, [this, command] {
      StartConversion(command);
      emit CommandHandled(command);
    });
  }
}

void MainWindow::RetranslateConvertMenu() {
  if (!convert_menu_) return;
  convert_menu_->setTitle(tr("Con&vert to"));
  for (QAction* action : convert_menu_->actions()) {
    const core::OutputTypeInfo* type = core::FindOutputTypeByCommand(action->data().toInt());
    if (!type) continue;
    QString text;
    switch (type->type) {
      case core::OutputType::kWav:
        text = tr("WAV");
        break;
      case core::OutputType::kMp3:
        text = tr("MP3");
        break;
      case core::OutputType::kRa:
        text = tr("RealAudio");
        break;
      case core::OutputType::kWma:
        text = tr("WMA");
        break;
      case core::OutputType::kDac:
        text = tr("DAC");
        break;
      case core::OutputType::kFlac:
        text = tr("FLAC (lossless)");
        break;
      case core::OutputType::kOgg:
        text = tr("Ogg Vorbis");
        break;
      case core::OutputType::kOpus:
        text = tr("Opus");
        break;
      case core::OutputType::kM4a:
        text = tr("AAC (M4A)");
        break;
    }
    action->setText(text);
  }
}

void MainWindow::UpdateConvertMenu() {
  if (convert_menu_) convert_menu_->setEnabled(!state_.converting && session_.songs().size() > 0);
}

}  // namespace pellmill::ui
