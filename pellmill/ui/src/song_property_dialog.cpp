/*
 * Lets the user edit the tags of one row of a song list or an address list, and in a second dialog
 * compose a search pattern from a name and a file type. Each property constructor builds the same
 * form, remembers its list and row, and fills the fields from a copy of that row. Nothing reaches
 * the list until OK, when accept reads the row again, overlays the edited fields and hands the
 * result to SetTags; Cancel leaves the list alone. The dialog holds a plain pointer to the list
 * and a row number, so the list must outlive it and the row must still mean the same entry when OK
 * is pressed.
 */
#include "pellmill/ui/song_property_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "pellmill/core/music_files.h"
#include "pellmill/core/tags.h"
#include "pellmill/platform/text.h"

namespace pellmill::ui {

// The genre vocabulary of ID3v1 and its common extensions, as texts only.
const std::array<std::string_view, 115> kGenreNames = {"Blues",
                                                       "Classic Rock",
                                                       "Country",
                                                       "Dance",
                                                       "Disco",
                                                       "Funk",
                                                       "Grunge",
                                                       "Hip-Hop",
                                                       "Jazz",
                                                       "Metal",
                                                       "New Age",
                                                       "Oldies",
                                                       "Other",
                                                       "Pop",
                                                       "R&B",
                                                       "Rap",
                                                       "Reggae",
                                                       "Rock",
                                                       "Techno",
                                                       "Industrial",
                                                       "Alternative",
                                                       "Folk",
                                                       "Revival",
                                                       "Folklore",
                                                       "Samba",
                                                       "Chorus",
                                                       "Tango",
                                                       "Easy Listening",
                                                       "Satire",
                                                       "Club",
                                                       "Slow Jam",
                                                       "Primus",
                                                       "Porn Groove",
                                                       "Booty Bass",
                                                       "Symphony",
                                                       "Chanson",
                                                       "Sonata",
                                                       "Chamber Music",
                                                       "Opera",
                                                       "Speech",
                                                       "Humour",
                                                       "Acoustic",
                                                       "Big Band",
                                                       "Slow Rock",
                                                       "Symphonic Rock",
                                                       "Psychedelic Rock",
                                                       "Musical",
                                                       "Progressive Rock",
                                                       "Gothic Rock",
                                                       "Avantgarde",
                                                       "Celtic",
                                                       "Bluegrass",
                                                       "Latin",
                                                       "Bebob",
                                                       "Swing",
                                                       "Folk/Rock",
                                                       "National Folk",
                                                       "Ska",
                                                       "Hard Rock",
                                                       "Rock & Roll",
                                                       "Death Metal",
                                                       "Retro",
                                                       "Acid Jazz",
                                                       "Polka",
                                                       "Acid Punk",
                                                       "Lo-Fi",
                                                       "Tribal",
                                                       "Cabaret",
                                                       "Trailer",
                                                       "Showtunes",
                                                       "Rave",
                                                       "New Wave",
                                                       "Psychedelic",
                                                       "Pop/Funk",
                                                       "Native American",
                                                       "Jungle",
                                                       "Christian Rap",
                                                       "Comedy",
                                                       "Top 40",
                                                       "Gangsta",
                                                       "Cult",
                                                       "Eurodance",
                                                       "Southern Rock",
                                                       "Dream",
                                                       "Pop-Folk",
                                                       "Gospel",
                                                       "Electronic",
                                                       "Techno-Industrial",
                                                       "Ethnic",
                                                       "Darkwave",
                                                       "Gothic",
                                                       "Meditative",
                                                       "Soul",
                                                       "Instrumental Rock",
                                                       "Instrumental Pop",
                                                       "Space",
                                                       "Punk",
                                                       "Bass",
                                                       "Noise",
                                                       "AlternRock",
                                                       "Pranks",
                                                       "Game",
                                                       "Sound Clip",
                                                       "House",
                                                       "Instrumental",
                                                       "Acid",
                                                       "Classical",
                                                       "Trance",
                                                       "Fusion",
                                                       "Jazz+Funk",
                                                       "Vocal",
                                                       "Soundtrack",
                                                       "Euro-Techno",
                                                       "Ambient",
                                                       "Trip-Hop"};

namespace {

// These limits count bytes of UTF-8, while setMaxLength counts UTF-16 units. A line of 259 "é"
// fits the widget but takes 518 bytes, so the widget limit is only a first barrier and Field makes
// the real cut.
constexpr size_t kTextBytes = 259;
// The comment box has no length limit of its own, so a longer comment is shortened only when OK is
// pressed.
constexpr size_t kCommentBytes = 511;
constexpr size_t kCopyrightBytes = 127;

// Reads the bytes as UTF-8, the counterpart of toStdString in Field.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The text as the row keeps it: UTF-8, cut to the field at a character boundary.
std::string Field(const QString& text, size_t bytes) {
  // toStdString yields UTF-8, so the limit applies to the bytes that are stored. With 259 bytes
  // and text made of two-byte characters, 129 of them fit, and the odd byte left over stays
  // unused.
  return platform::CutUtf8(text.toStdString(), bytes);
}

// Makes the button row for both dialogs. The dialog is its parent and deletes it.
QDialogButtonBox* OkCancel(QDialog* dialog, const QString& ok, const QString& cancel) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  // The labels come from the caller, so they are translated in the dialog's own context instead of
  // by Qt's standard button texts.
  buttons->button(QDialogButtonBox::Ok)->setText(ok);
  buttons->button(QDialogButtonBox::Cancel)->setText(cancel);
  // accept is virtual, so although the base class is named here, OK runs the override of the
  // dialog at hand. That is where the fields are saved.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// ---- SongPropertyDialog ----

SongPropertyDialog::SongPropertyDialog(core::SongList& songs, size_t row, QWidget* parent)
    : QDialog(parent), songs_(&songs), row_(row) {
  // Has to come first, because it creates the widgets that the lines below fill.
  Build(true);
  const core::SongEntry e = songs.Row(row);
  title_->setText(Q(e.title));
  artist_->setText(Q(e.artist));
  album_->setText(Q(e.album));
  // Sets the edit line and not an index, so a genre that isn't in kGenreNames shows as it is, and
  // an empty one clears the entry Build had selected.
  genre_->setEditText(Q(e.genre));
  // The year field shows and stores acquisitionTime, as free text with no check of its form.
  year_->setText(Q(e.acquisitionTime));
  track_->setText(Q(e.track));
  // A row without a note leaves these three fields empty.
  if (e.note) {
    comment_->setPlainText(Q(e.note->comment));
    copyright_->setText(Q(e.note->copyright));
    url_->setText(Q(e.note->url));
  }
}

SongPropertyDialog::SongPropertyDialog(core::UrlList& urls, size_t row, QWidget* parent)
    : QDialog(parent), urls_(&urls), row_(row) {
  // Builds the same form with the five fields that only a song row has switched off; they stay
  // empty.
  Build(false);
  const core::UrlEntry e = urls.Row(row);
  title_->setText(Q(e.title));
  artist_->setText(Q(e.artist));
  album_->setText(Q(e.album));
  genre_->setEditText(Q(e.genre));
}

// Creates the widgets and lays them out, but puts in no row data. It runs once per dialog, from
// the constructor. The widgets get this dialog as parent, which deletes them, so the member
// pointers need no cleanup.
void SongPropertyDialog::Build(bool songRow) {
  setWindowTitle(tr("Song Property"));
  setObjectName(QStringLiteral("SongProperty"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  const auto line = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setMaxLength(static_cast<int>(kTextBytes));
    edit->setMinimumWidth(320);
    return edit;
  };
  // The widgets are created in the order of the form rows below, because Qt's default Tab order
  // follows creation. A new field belongs at the same place in both.
  title_ = line("Title");
  artist_ = line("Artist");
  album_ = line("Album");
  genre_ = new QComboBox(this);
  genre_->setObjectName(QStringLiteral("Genre"));
  // setEditText in the constructors needs the edit line that this creates; without it the call
  // does nothing.
  genre_->setEditable(true);
  // Pressing Enter on a typed genre must not add it to the drop-down list; the text alone counts.
  genre_->setInsertPolicy(QComboBox::NoInsert);
  QStringList genres;
  // A string_view isn't bound to end in a zero byte, so its length is passed along.
  for (std::string_view g : kGenreNames) genres << QString::fromUtf8(g.data(), qsizetype(g.size()));
  // Sorting breaks the link between a position in the box and one in kGenreNames, which is why
  // accept reads the text and not the index. Ignoring case puts "Alternative" before "AlternRock";
  // by plain character codes the capital R would come first.
  genres.sort(Qt::CaseInsensitive);
  genre_->addItems(genres);
  // Only a starting state, since both constructors replace the text straight after Build.
  genre_->setCurrentIndex(0);
  year_ = line("Year");
  track_ = line("Track");
  // Overrides the limit set in line(), matching the shorter cut that accept makes for the track.
  track_->setMaxLength(static_cast<int>(core::kMaxTagShort));
  comment_ = new QPlainTextEdit(this);
  comment_->setObjectName(QStringLiteral("Comment"));
  // Room for four lines of text plus 12 pixels: a font height of 16 gives 76. The fixed height
  // keeps the box from taking the spare space of the form.
  comment_->setFixedHeight(comment_->fontMetrics().height() * 4 + 12);
  copyright_ = line("Copyright");
  copyright_->setMaxLength(static_cast<int>(kCopyrightBytes));
  url_ = line("Url");
  form->addRow(tr("&Title:"), title_);
  form->addRow(tr("&Artist:"), artist_);
  form->addRow(tr("Al&bum:"), album_);
  form->addRow(tr("&Genre:"), genre_);
  form->addRow(tr("&Year:"), year_);
  form->addRow(tr("Trac&k:"), track_);
  form->addRow(tr("&Comment:"), comment_);
  form->addRow(tr("Copy&Right:"), copyright_);
  form->addRow(tr("&URL:"), url_);
  // An address row keeps only the four tags.
  for (QWidget* w : {static_cast<QWidget*>(year_), static_cast<QWidget*>(track_),
                     static_cast<QWidget*>(comment_), static_cast<QWidget*>(copyright_),
                     static_cast<QWidget*>(url_)}) {
    // The fields are disabled and not hidden, so the form looks the same for both kinds of row.
    // accept doesn't read them for an address row.
    w->setEnabled(songRow);
  }
  layout->addLayout(form);
  // Goes in after the form, which places the buttons at the bottom.
  layout->addWidget(OkCancel(this, tr("OK"), tr("Cancel")));
}

void SongPropertyDialog::accept() {
  // A genre picked from the box or typed keeps no blank at its ends.
  const std::string genre = Field(genre_->currentText().trimmed(), kTextBytes);
  // Which pointer is set tells the kind of row, as each constructor sets just its own.
  if (songs_) {
    // Starts from the row as it is now, not from the copy shown when the dialog opened. Members
    // that have no field here thus go back to SetTags with their current values.
    core::SongEntry tags = songs_->Row(row_);
    tags.title = Field(title_->text(), kTextBytes);
    tags.artist = Field(artist_->text(), kTextBytes);
    tags.album = Field(album_->text(), kTextBytes);
    tags.genre = genre;
    tags.acquisitionTime = Field(year_->text(), kTextBytes);
    // Blanks are trimmed before the cut, so they don't use up the few bytes the track has.
    tags.track = Field(track_->text().trimmed(), core::kMaxTagShort);
    // A fresh note is filled from the three fields and replaces the old one whole; nothing is
    // merged.
    core::SongNote note;
    // Line breaks arrive as "\n" and count towards the 511 bytes.
    note.comment = Field(comment_->toPlainText(), kCommentBytes);
    note.copyright = Field(copyright_->text(), kCopyrightBytes);
    note.url = Field(url_->text(), kTextBytes);
    // Emptying all three removes the note (SetTags keeps no empty note).
    tags.note = note;
    // The one place where a song row is changed. Until here the edits live only in the widgets and
    // in this copy.
    songs_->SetTags(row_, tags);
  } else if (urls_) {
    // Same pattern as for a song, with the four tags an address row has.
    core::UrlEntry tags = urls_->Row(row_);
    tags.title = Field(title_->text(), kTextBytes);
    tags.artist = Field(artist_->text(), kTextBytes);
    tags.album = Field(album_->text(), kTextBytes);
    tags.genre = genre;
    urls_->SetTags(row_, tags);
  }
  // Closes the dialog with the result Accepted. It comes last so that a caller who sees that
  // result finds the row already updated. The class name is needed, as a bare accept() would call
  // this method again without end.
  QDialog::accept();
}

// ---- SearchSongDialog ----

SearchSongDialog::SearchSongDialog(QWidget* parent) : QDialog(parent) {
  // Window title and labels are translated, while the object names stay fixed.
  setWindowTitle(tr("Search Song"));
  setObjectName(QStringLiteral("SearchSong"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("Name"));
  name_->setMaxLength(static_cast<int>(kTextBytes));
  name_->setMinimumWidth(240);
  type_ = new QComboBox(this);
  type_->setObjectName(QStringLiteral("FileType"));
  // Takes index 0, so the extensions follow from index 1: the first of kMusicExtensions is item 1,
  // the second item 2. accept passes this index on as the file type, so an item added in front or
  // a sorted list would shift the meaning.
  type_->addItem(tr("Music Files"));
  // The extensions are shown as they stand, untranslated and in the order of the array, which the
  // index relies on.
  for (std::string_view ext : core::kMusicExtensions) {
    type_->addItem(QString::fromUtf8(ext.data(), qsizetype(ext.size())));
  }
  type_->setCurrentIndex(0);
  form->addRow(tr("Search Song:"), name_);
  form->addRow(tr("File Type:"), type_);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this, tr("OK"), tr("Cancel")));
}

// Stores the pattern before closing, so it is ready once the dialog reports Accepted. After Cancel
// pattern_ keeps the value it had.
void SearchSongDialog::accept() {
  // The name is trimmed first and cut second, so blanks at its ends don't count towards the 259
  // bytes. An empty name is passed on too; SearchPattern decides what it means. The index is 0 for
  // "Music Files" and n for the nth extension.
  pattern_ = core::SearchPattern(Field(name_->text().trimmed(), kTextBytes), type_->currentIndex());
  QDialog::accept();
}

}  // namespace pellmill::ui
