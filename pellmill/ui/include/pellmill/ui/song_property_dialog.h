// The dialogs of the lists' own commands: "Song Property" (the texts of one row: its tags and its
// note) and "Search Song" (the name and type the music search looks for).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <array>
#include <string>
#include <string_view>

#include "pellmill/core/song_list.h"
#include "pellmill/core/url_list.h"

namespace pellmill::ui {

// The genre names the genre box offers, sorted there.
extern const std::array<std::string_view, 115> kGenreNames;

// Edits the texts of one row of the song list or of the URL list. The song list's row also has
// a year, a track number and a note (comment, copyright, URL); a URL row has neither. OK stores the
// texts, cut to their fields (259 bytes, the comment 511, the copyright 127) at a character
// boundary; a genre keeps no blanks at its ends. Clearing comment, copyright and URL removes the
// note.
class SongPropertyDialog : public QDialog {
  Q_OBJECT

 public:
  // A song-list row.
  SongPropertyDialog(core::SongList& songs, size_t row, QWidget* parent);
  // A URL-list row.
  SongPropertyDialog(core::UrlList& urls, size_t row, QWidget* parent);

  QLineEdit* titleEdit() { return title_; }
  QLineEdit* artistEdit() { return artist_; }
  QLineEdit* albumEdit() { return album_; }
  QComboBox* genreBox() { return genre_; }
  QLineEdit* yearEdit() { return year_; }
  QLineEdit* trackEdit() { return track_; }
  QPlainTextEdit* commentEdit() { return comment_; }
  QLineEdit* copyrightEdit() { return copyright_; }
  QLineEdit* urlEdit() { return url_; }

  void accept() override;

 private:
  void Build(bool songRow);

  core::SongList* songs_ = nullptr;
  core::UrlList* urls_ = nullptr;
  size_t row_ = 0;
  QLineEdit* title_ = nullptr;
  QLineEdit* artist_ = nullptr;
  QLineEdit* album_ = nullptr;
  QComboBox* genre_ = nullptr;
  QLineEdit* year_ = nullptr;
  QLineEdit* track_ = nullptr;
  QPlainTextEdit* comment_ = nullptr;
  QLineEdit* copyright_ = nullptr;
  QLineEdit* url_ = nullptr;
};

// The name and file type a search looks for. pattern() is the search pattern OK made.
class SearchSongDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SearchSongDialog(QWidget* parent);
  QLineEdit* nameEdit() { return name_; }
  QComboBox* typeBox() { return type_; }
  const std::string& pattern() const { return pattern_; }

  void accept() override;

 private:
  QLineEdit* name_;
  QComboBox* type_;
  std::string pattern_;
};

}  // namespace pellmill::ui
