/*
 * Shows the core's song and URL lists as Qt table models. The base class turns a list's notices
 * into the begin and end calls Qt expects, and emits RowsCounted once the row count has settled.
 * The two table models subscribe to their list when built and unsubscribe when destroyed. They
 * keep no rows of their own: counts and cells are read from the list on request, so the notices
 * must bracket each change exactly.
 */
#include "pellmill/ui/list_models.h"

#include <QPointer>
#include <string_view>

#include "pellmill/ui/dialogs.h"

namespace pellmill::ui {

// ---- CoreListModel ----

Qt::ItemFlags CoreListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Must come before the list grows, because rowCount reads the list directly. Qt wants the last row
// inclusive: 3 rows at position 5 become 5 to 7. A count of 0 has no valid range.
void CoreListModel::AboutToInsert(size_t first, size_t count) {
  beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
}

void CoreListModel::Inserted(size_t, size_t) {
  // The insertion is closed first, so that whoever hears RowsCounted finds the model consistent.
  endInsertRows();
  emit RowsCounted();
}

void CoreListModel::AboutToRemove(size_t first, size_t count) {
  beginRemoveRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
}

void CoreListModel::Removed(size_t first, size_t) {
  endRemoveRows();
  // The IDs of the rows after the removed ones follow their new positions.
  const int rows = rowCount();
  // With 5 rows and row 1 removed, 4 remain and rows 1 to 3 are redrawn in column 0. When the tail
  // was removed, first equals the row count and nothing needs redrawing.
  if (static_cast<int>(first) < rows) {
    emit dataChanged(index(static_cast<int>(first), 0), index(rows - 1, 0));
  }
  emit RowsCounted();
}

// Used when the whole content changes: views drop their indexes and selection, and read everything
// again after Reset.
void CoreListModel::AboutToReset() {
  beginResetModel();
}

void CoreListModel::Reset() {
  endResetModel();
  emit RowsCounted();
}

// Both ends are inclusive. The row numbers travel with the queued call, while the cell contents
// are read when the view asks for them.
void CoreListModel::Changed(size_t first, size_t last) {
  // Workers set the convert status from their own threads: the view hears of it on its thread.
  QPointer<CoreListModel> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, first, last] {
        if (!self) return;
        // The list may have shrunk while the call was queued, so the range is cut to the rows
        // there now: 2 to 5 with 4 rows left becomes 2 to 3.
        const int rows = self->rowCount();
        if (rows == 0 || static_cast<int>(first) >= rows) return;
        const int end = std::min(static_cast<int>(last), rows - 1);
        emit self->dataChanged(self->index(static_cast<int>(first), 0),
                               self->index(end, self->columnCount() - 1));
      },
      Qt::QueuedConnection);
}

// ---- SongTableModel ----

SongTableModel::SongTableModel(core::SongList& songs, QObject* parent)
    : CoreListModel(parent), songs_(songs) {
  // The list now holds a pointer to this model, which the destructor has to take back. The list
  // must outlive the model.
  songs_.Subscribe(this);
}

SongTableModel::~SongTableModel() {
  songs_.Unsubscribe(this);
}

int SongTableModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent gets 0.
  return parent.isValid() ? 0 : static_cast<int>(songs_.size());
}

int SongTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kSongColumns;
}

QVariant SongTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  // Roles that need no song data are answered before the entry is fetched.
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const core::SongEntry e = songs_.Row(static_cast<size_t>(index.row()));
  if (role == Qt::ToolTipRole) {
    // A failed song tells why beside its "Convert Failed!", a converted one what its batch noted.
    if (index.column() == kColStatus && !e.failReason.empty()) {
      return LocalizedMessage(e.failReason);
    }
    // Reached when there is no failure reason, so a failure takes precedence over a note.
    if (index.column() == kColStatus && !e.resultNote.empty()) {
      return LocalizedMessage(e.resultNote);
    }
    if (index.column() == kColFileName) return QString::fromStdString(e.path);
    return {};
  }
  // Points into the local entry e, which lives until the conversion at the end of the function.
  const std::string* text = nullptr;
  switch (index.column()) {
    // The ID is the row's position plus one and is not stored, which is why Removed refreshes this
    // column.
    case kColId:
      return QString::number(index.row() + 1);
    case kColFileName: {
      // The file's own name; the tooltip gives the whole path.
      const size_t slash = e.path.rfind('/');
      return QString::fromStdString(slash == std::string::npos ? e.path : e.path.substr(slash + 1));
    }
    case kColSize:
      text = &e.sizeText;
      break;
    case kColType: {
      // "MP3 File": the extension stays, the word follows the language.
      static constexpr std::string_view kFile = " File";
      const std::string_view type = e.typeText;
      // "MP3 File" has 8 characters; taking off the 5 of " File" leaves "MP3". The size test keeps
      // a bare " File" from becoming an empty type. Other type names are shown as they are.
      if (type.size() > kFile.size() && type.ends_with(kFile)) {
        return tr("%1 File").arg(
            QString::fromStdString(e.typeText.substr(0, type.size() - kFile.size())));
      }
      text = &e.typeText;
      break;
    }
    case kColLength:
      text = &e.lengthText;
      break;
    // The core's status is fixed English text and is compared exactly; percents and other texts
    // pass through as they are.
    case kColStatus:
      // A final state other than a percent reads in the language in use.
      if (e.statusText == core::kStatusFailedText) return tr("Convert Failed!");
      if (e.statusText == core::kStatusCancelledText) return tr("Cancelled");
      if (e.statusText == core::kStatusSkippedText) return tr("Skipped");
      text = &e.statusText;
      break;
    case kColBitrate:
      text = &e.bitrateText;
      break;
    case kColTitle:
      text = &e.title;
      break;
    case kColArtist:
      text = &e.artist;
      break;
    case kColAlbum:
      text = &e.album;
      break;
    case kColGenre:
      text = &e.genre;
      break;
    case kColAcquisitionTime:
      text = &e.acquisitionTime;
      break;
    default:
      return {};
  }
  return QString::fromStdString(*text);
}

QVariant SongTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return Title(section);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  return {};
}

// Looked up on each call, so a header that is asked again after a language switch gets the new
// text.
QString SongTableModel::Title(int column) {
  switch (column) {
    case kColId:
      return tr("ID");
    case kColFileName:
      return tr("File Name");
    case kColSize:
      return tr("Size");
    case kColType:
      return tr("Type");
    case kColLength:
      return tr("Length");
    case kColStatus:
      return tr("Convert Status");
    case kColBitrate:
      return tr("Bitrate");
    case kColTitle:
      return tr("Title");
    case kColArtist:
      return tr("Artist");
    case kColAlbum:
      return tr("Album");
    case kColGenre:
      return tr("Genre");
    case kColAcquisitionTime:
      return tr("Acquisition Time");
    default:
      return {};
  }
}

int SongTableModel::Width(int column) {
  static constexpr int kWidths[kSongColumns] = {30, 100, 60, 100, 80, 100,
                                                80, 100, 80, 80,  80, 100};
  // A column outside the table has width 0 instead of reading past the array.
  return column >= 0 && column < kSongColumns ? kWidths[column] : 0;
}

// ---- UrlTableModel ----

UrlTableModel::UrlTableModel(core::UrlList& urls, QObject* parent)
    : CoreListModel(parent), urls_(urls) {
  urls_.Subscribe(this);
}

UrlTableModel::~UrlTableModel() {
  urls_.Unsubscribe(this);
}

int UrlTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(urls_.size());
}

int UrlTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kUrlColumns;
}

// The columns are plain numbers here, in Title and in Width, so a new or moved column has to be
// changed in all three.
QVariant UrlTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return {};
  const core::UrlEntry e = urls_.Row(static_cast<size_t>(index.row()));
  switch (index.column()) {
    case 0:
      return QString::number(index.row() + 1);
    case 1:
      return QString::fromStdString(e.address);
    case 2:
      return QString::fromStdString(e.siteName);
    case 3:
      return QString::fromStdString(e.title);
    case 4:
      return QString::fromStdString(e.artist);
    case 5:
      return QString::fromStdString(e.album);
    case 6:
      return QString::fromStdString(e.genre);
    default:
      return {};
  }
}

QVariant UrlTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return Title(section);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  return {};
}

QString UrlTableModel::Title(int column) {
  switch (column) {
    case 0:
      return tr("ID");
    case 1:
      return tr("Url");
    case 2:
      return tr("Website Name");
    case 3:
      return tr("Title");
    case 4:
      return tr("Artist");
    case 5:
      return tr("Album");
    case 6:
      return tr("Genre");
    default:
      return {};
  }
}

int UrlTableModel::Width(int column) {
  // An entry left out of this list would be 0, which hides the column.
  static constexpr int kWidths[kUrlColumns] = {30, 100, 80, 80, 80, 80, 80};
  return column >= 0 && column < kUrlColumns ? kWidths[column] : 0;
}

}  // namespace pellmill::ui
