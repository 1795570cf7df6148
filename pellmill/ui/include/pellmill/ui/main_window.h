// The main window "Pell_Mill": a frameless window shaped and painted by the skin, dispatching the
// skinned controls' commands and the menu's, with the song and URL list views over the core's
// lists, the conversion batch with its 500 ms tick, and the language switch. It shows and drives
// the core session; it keeps no list or batch of its own.
#pragma once

#include <QHash>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <QTableView>
#include <QTranslator>
#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pellmill/core/add_songs.h"
#include "pellmill/core/album.h"
#include "pellmill/core/commands.h"
#include "pellmill/core/music_search.h"
#include "pellmill/core/player.h"
#include "pellmill/core/player_commands.h"
#include "pellmill/core/session.h"
#include "pellmill/mixer/volume_control.h"
#include "pellmill/ui/controls.h"
#include "pellmill/ui/list_models.h"
#include "pellmill/ui/main_state.h"
#include "pellmill/ui/skin.h"

namespace pellmill::ui {

// The translations: none (English) or one in use, and the one "&English" took out of use, kept
// for a later "&Chinese".
class Language {
 public:
  explicit Language(std::string programFolder) : folder_(std::move(programFolder)) {}
  ~Language();
  // Start-up with a nonzero "LANGUAGE": "Pellmill936.qm".
  bool LoadStartup();
  // "&Chinese": only while no translation is in use; the kept one, or "Lingot936.qm".
  bool SwitchToChinese();
  // "&English": only while a translation is in use; it is kept.
  bool SwitchToEnglish();
  void Release();
  int flag() const { return active_ ? 1 : 0; }
  int loads() const { return loads_; }
  // Qt's own texts (file dialogs, standard buttons) follow the suite's: the system's qtbase
  // translation is in use exactly while the suite's is. False when the system has none.
  bool qtBaseInUse() const { return qt_base_in_use_; }

 private:
  bool Install(const char* base);
  void UseQtBase(bool on);
  std::string folder_;
  std::unique_ptr<QTranslator> active_, kept_;
  std::unique_ptr<QTranslator> qt_base_;
  bool qt_base_tried_ = false;
  bool qt_base_in_use_ = false;
  int loads_ = 0;
};

class MainWindow : public QWidget, private ControlHost {
  Q_OBJECT

 public:
  // The session's program folder holds "SKINS/", the translations and "DllFile/". The session
  // outlives the window.
  MainWindow(core::Session& session, int languageFlag);
  ~MainWindow() override;

  // Loads the skin and sizes, shapes and centres the window. Plug-ins and the start-up files
  // follow once the window is shown (StartBackground).
  bool Create();
  // Scans the decoder plug-ins and adds the start-up file list.
  void StartBackground(const std::string& startupFiles);

  void OnCommand(uint32_t id);
  // A message from the endpoint "Pell_Mill": kind 1 progress, kind 2 a file list.
  void OnMessage(uint32_t kind, uint32_t value, const std::string& data);
  void AddFileList(const std::string& list);
  // Adds the items of several file lists (the command line's) in one add, with one message.
  void AddFileLists(const std::vector<std::string>& lists);
  // Adds every path as a song, a folder's music for a folder; what was not added is told in one
  // message, grouped by reason (AddReport).
  void AddPaths(const QStringList& paths);
  // The endpoint the conversion servers report to: "Pell_Mill" when this window's process
  // listens there; empty lets the session listen on one of its own.
  void SetReportEndpoint(std::string endpoint) { report_endpoint_ = std::move(endpoint); }

  int QueryState(int selector) const { return ui::QueryState(&state_, selector); }
  // 1: the visible list (1 the song list, 2 the URL list), 2: song rows, 3: output mode.
  int GetActiveList(int selector) const;

  Skin& skin() { return skin_; }
  SkinControls& controls() { return *controls_; }
  MainState& state() { return state_; }
  Language& language() { return language_; }
  QMenu* menu() { return menu_; }
  const core::SongList& songs() const { return session_.songs(); }
  core::Session& session() { return session_; }
  QTableView* songView() { return song_view_; }
  QTableView* urlView() { return url_view_; }
  SongTableModel* songModel() { return song_model_; }
  // The right-button menu of the visible list, prepared at a point of the screen (nullptr when
  // it does not open there); ShowRightMenu pops it up.
  QMenu* PrepareRightMenu(const QPoint& global);
  QAction* action(core::Command id) const { return actions_.value(core::Id(id)); }
  // The help page that ships with the program, in the language in use.
  QString HelpPagePath() const;
  const BatchClock& clock() const { return clock_; }
  int batchRows() const { return batch_rows_; }
  // The rectangles sent to the screen since the last call (hover and press repaint only their
  // control).
  std::vector<QRect> TakeScreenUpdates() { return std::move(screen_updates_); }
  // The last tooltip text shown over a control.
  QString lastTooltip() const { return last_tooltip_; }

  // ---- the preview player and the volume (main_window_player.cpp) ----
  // False when no audio output can be used: the player's commands then only say so.
  bool playerAvailable() const { return player_commands_ != nullptr && player_error_.isEmpty(); }
  // Why playback is disabled (empty while it is available).
  QString playerError() const { return player_error_; }
  core::PlayerCommands* playerCommands() { return player_commands_.get(); }
  mixer::VolumeControl& volumeControl() { return volume_; }
  // The song-list row being played or paused (drawn marked), or -1.
  int playingRow() const;
  // Uses this mixer instead of the default card's (null: the default card), and follows it.
  void UseMixer(std::unique_ptr<mixer::MixerBackend> backend);

  // ---- the self-playing album (main_window_album.cpp) ----
  core::AlbumBuilder& albumBuilder() { return album_builder_; }

 signals:
  void CommandHandled(uint32_t id);
  void FirstPainted();
  // A conversion batch ended: every song has its final state (converted, failed, cancelled or
  // skipped), shown in the song list.
  void BatchEnded();
  // The preview player's flags or current row changed.
  void PlayerChanged();
  // An album build ended and was collected: ok, the album (when ok) or why not.
  void AlbumFinished(bool ok, const QString& pathOrError);
  // An add of songs ended: rows added and things not added (then told in the box "AddReport").
  void SongsAdded(int added, int refused);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // ControlHost
  void PostCommand(uint32_t id) override;
  void Beep() override;
  void BeginWindowDrag(int x, int y) override;
  void SetCapture(bool on) override;
  void SetControlCursor(const std::string& file) override;
  void SetArrowCursor() override;
  void SetTooltipActive(bool active) override;
  void UpdateScreen(const QRect& rect) override;
  void SetVolume(int volume) override;
  int Volume() override;
  void SeekPercent(int percent) override;
  std::string DisabledTip(uint32_t id) override;

  void BuildMenu();
  void BuildLists();
  // The face, the controls and the time texts drawn afresh (after a resize or a language
  // switch); compose: the face itself too.
  void RepaintFace(bool compose);
  // The edges a press at (x, y) grows the window by (Qt::Edges), none off the border.
  Qt::Edges ResizeEdgesAt(int x, int y) const;
  // Writes the window's size to the settings for the next start, when it changed.
  void KeepWindowSize();
  // PELLMILL_TRACE: rows added and every status shown, on stderr.
  void TraceLists();
  void Retranslate();
  // Writes the language in use to the settings ("LANGUAGE"), for the next start.
  void KeepLanguage();
  void PopupSubmenu(int index);
  void ShowRightMenu(QTableView* view, const QPoint& local);
  void ShowSongList();
  void ShowUrlList();
  QTableView* VisibleView() const;
  bool OpenFilesDialog();
  // Adds paths (and the items of file lists) and says what was not added / only adds.
  void AddAndReport(const std::vector<std::string>& paths);
  core::AddReport AddQuietly(const std::vector<std::string>& paths);
  core::AddReport AddFileListsQuietly(const std::vector<std::string>& lists);
  // One message for what an add refused (nothing when all was added).
  void ShowAddReport(const core::AddReport& report);
  static QString AddRefusalLabel(core::AddRefusal refusal);
  // What the file lists a second start hands over within this time did is told as one add.
  static constexpr int kHandOverGatherMs = 150;
  core::AddReport handed_over_;
  bool hand_over_pending_ = false;
  void AddUrl();
  void OpenHelp();
  // A message box with one translated OK button (icon: a QMessageBox::Icon).
  void Tell(int icon, const QString& title, const QString& text);
  void DeleteSelected();
  void ClearVisibleList();
  void StartConversion(uint32_t command);
  void CancelConversion();
  // Applies what the batch queued for the window thread (posted by the session's wake).
  void DrainBatch();
  // The session's last outcome of the batch was applied: the window shows the end.
  void FinishBatch();
  // finished: every song reached its final state without a stop (the bar goes full).
  void EndBatch(bool finished);
  // Seconds since the batch started, or its whole length once it is over.
  int BatchSeconds() const;
  // Asked before the window closes during a batch: true to stop it and quit.
  bool AskStopAndQuit();
  void Tick();
  void OnDestroy();
  void UpdateRowCounts();

  core::Session& session_;
  std::string folder_;
  Skin skin_;
  MainState state_;
  BatchClock clock_;
  std::unique_ptr<SkinControls> controls_;
  Language language_;
  SongTableModel* song_model_ = nullptr;
  UrlTableModel* url_model_ = nullptr;
  QTableView* song_view_ = nullptr;
  QTableView* url_view_ = nullptr;
  std::string report_endpoint_;
  int batch_rows_ = 0;  // songs of the running batch
  QMenu* menu_ = nullptr;
  QList<QMenu*> submenus_;
  QHash<uint32_t, QAction*> actions_;
  QHash<QString, QCursor> cursors_;
  int timer_ = 0;
  bool manual_drag_ = false;
  QPoint drag_offset_;
  // Growing the window by hand where the window system cannot: the edges, where the pointer
  // and the window's size were at the press.
  Qt::Edges manual_resize_;
  QPoint resize_origin_;
  QSize resize_start_;
  bool resize_cursor_ = false;  // the pointer shows a size cursor over the border
  bool destroyed_ = false;
  bool painted_ = false;
  std::vector<QRect> screen_updates_;
  QString last_tooltip_;

  // ---- the preview player and the volume (main_window_player.cpp) ----
  // Creates the player over the session's registry and opens the mixer; without an audio output
  // playback is disabled and the reason shown once.
  void CreatePlayer();
  void DestroyPlayer();
  // Commands 40014 and 50063 to 50068; false for any other id.
  bool OnPlayerCommand(uint32_t id);
  // The tick's first step: the seek thumb follows the song.
  void PlayerTick();
  // Flags and the marked row after every change of the player's commands.
  void SyncPlayerState();
  // Says why playback failed (one message per user action).
  void ReportPlayFailures();
  bool RefuseWithoutOutput();
  void SyncVolumeFromMixer();
  std::optional<size_t> FirstSelectedSong() const;
  std::unique_ptr<core::SongPlayer> player_;
  std::unique_ptr<core::PlayerCommands> player_commands_;
  mixer::VolumeControl volume_;
  QString player_error_;
  QStringList play_failures_;   // collected during one command, shown after it
  bool output_failed_ = false;  // the output failed during the current command

  // ---- the self-playing album (main_window_album.cpp) ----
  // After a finished batch, when "ISOUTPUTEXE" asks for it: the path, then the builder, over
  // the session's outcomes of the batch.
  void BuildAlbum();
  // The tick's third step: the ended build's notes, and autoplay of an album that was built.
  void CollectAlbum();
  core::AlbumBuilder album_builder_;
  int album_counter_ = 0;  // automatic album names of this run

  // ---- song-list files, the music search, song properties (main_window_lists.cpp) ----
 public:
  // Opens a list file into the song list / saves the song list to a file, with a message on
  // failure (what the open and save commands do after their dialogs).
  bool OpenListFile(const std::string& path);
  bool SaveListFile(const std::string& path);
  // Starts "Search All" with the current pattern (false when it does not start) / stops it.
  bool StartSearch();
  void StopSearch();
  // Puts back the song list the last search replaced: once, from the search's message, and only
  // while the list is as the search left it (false, with a message, otherwise).
  bool UndoSearch();
  bool canUndoSearch() const { return !search_undo_rows_.empty(); }
  // The file the next save writes (offered in the dialog while askListName is set).
  const std::string& listPath() const { return list_path_; }
  const std::string& searchPattern() const { return search_pattern_; }

 signals:
  // A search ended: the song list's rows, and whether it was stopped.
  void SearchEnded(int rows, bool stopped);

 private:
  // Commands 40006, 40007, 40015, 40018, 50051 (while searching), 50052, 50053.
  bool OnListCommand(uint32_t id);
  bool RefuseWhileConverting();
  void OpenListCommand();
  void SaveListCommand();
  void SearchSongCommand();
  void EditCommand();
  void OnSearchDone(int generation, const core::WalkStats& stats);
  std::unique_ptr<core::MusicSearch> search_;
  int search_generation_ = 0;  // results of older searches are dropped
  std::string search_pattern_ = core::kDefaultSearchPattern;
  // The list the running or last search replaced, until it is put back or given up.
  std::vector<core::SongEntry> search_undo_rows_;
  int song_list_changes_ = 0;  // every change of the song list, once a search has started
  int undo_mark_ = -1;         // song_list_changes_ when the search's results were all in
  bool watching_changes_ = false;
  std::string list_path_;
  std::string list_folder_;  // of the last list opened

  // ---- the preferences (main_window_prefs.cpp) ----
 private:
  // Command 50054: the preferences sheet, modal over the window.
  void OpenPreferencesSheet();

  // ---- the "Convert to" menu (main_window_convert_menu.cpp) ----
 public:
  // Every output kind, the skin's five buttons' and those without a button; in the lists'
  // right-button menu.
  QMenu* convertMenu() const { return convert_menu_; }

 private:
  void BuildConvertMenu();
  void RetranslateConvertMenu();
  // Greyed while a batch runs or the song list is empty.
  void UpdateConvertMenu();
  QMenu* convert_menu_ = nullptr;
};

}  // namespace pellmill::ui
