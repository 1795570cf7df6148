// Table models over the core's song list and URL list: the list views show the core's rows as
// they are, with the column titles of the language in use. They keep no rows of their own.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <atomic>

#include "pellmill/core/list_events.h"
#include "pellmill/core/song_list.h"
#include "pellmill/core/url_list.h"

namespace pellmill::ui {

// Song list columns.
enum SongColumn : int {
  kColId,
  kColFileName,
  kColSize,
  kColType,
  kColLength,
  kColStatus,
  kColBitrate,
  kColTitle,
  kColArtist,
  kColAlbum,
  kColGenre,
  kColAcquisitionTime,
  kSongColumns
};
inline constexpr int kUrlColumns = 7;

// Follows a core list's events: structural ones arrive on the window thread and pass straight to
// the view; text changes may come from workers and are handed to the window thread, where the
// rows are checked against the list as it is then.
class CoreListModel : public QAbstractTableModel, protected core::ListObserver {
  Q_OBJECT

 public:
  explicit CoreListModel(QObject* parent) : QAbstractTableModel(parent) {}

  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Column titles changed (the language switch).
  void Retitle() { emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1); }

 protected:
  void AboutToInsert(size_t first, size_t count) override;
  void Inserted(size_t first, size_t count) override;
  void AboutToRemove(size_t first, size_t count) override;
  void Removed(size_t first, size_t count) override;
  void AboutToReset() override;
  void Reset() override;
  void Changed(size_t first, size_t last) override;

 signals:
  // Rows were added or removed (the window counts rows for its enable rules).
  void RowsCounted();
};

class SongTableModel : public CoreListModel {
  Q_OBJECT

 public:
  SongTableModel(core::SongList& songs, QObject* parent);
  ~SongTableModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  static QString Title(int column);
  static int Width(int column);

 private:
  core::SongList& songs_;
};

class UrlTableModel : public CoreListModel {
  Q_OBJECT

 public:
  UrlTableModel(core::UrlList& urls, QObject* parent);
  ~UrlTableModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  static QString Title(int column);
  static int Width(int column);

 private:
  core::UrlList& urls_;
};

}  // namespace pellmill::ui
