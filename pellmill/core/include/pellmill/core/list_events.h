// Change events of the core's row lists (the song list and the URL list), in the shape a list view
// model follows: a before/after pair around every structural change, and a range event for rows
// whose texts changed.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace pellmill::core {

// Thread contract (the same for every list that raises these events):
// - Structural changes (rows inserted, removed, the list reset) are made one at a time; each raises
//   its "about to" event before the rows change and its "done" event after, synchronously on the
//   thread that made the change. Faces make them on their own (GUI) thread, so a view model can
//   pass them straight to its base class. While a handler runs, the list can be read (size(),
//   Row()) and shows the state before ("about to") or after ("done") the change; a handler must not
//   make a structural change itself.
// - Changed(first, last) may come from any thread (workers set the convert status). A face hands it
//   to its own thread and checks the rows against the list's size there: rows may have been removed
//   in between.
// - Handlers are called without the list's data lock held.
class ListObserver {
 public:
  virtual ~ListObserver() = default;
  virtual void AboutToInsert(size_t /*first*/, size_t /*count*/) {}
  virtual void Inserted(size_t /*first*/, size_t /*count*/) {}
  virtual void AboutToRemove(size_t /*first*/, size_t /*count*/) {}
  virtual void Removed(size_t /*first*/, size_t /*count*/) {}
  virtual void AboutToReset() {}
  virtual void Reset() {}
  // Rows first to last (inclusive) have new texts.
  virtual void Changed(size_t /*first*/, size_t /*last*/) {}
};

// The subscribers of one list. Subscribe and Unsubscribe may come from any thread; an observer
// that unsubscribes is not called afterwards (Unsubscribe waits for a call in progress on another
// thread to finish).
class ListObservers {
 public:
  void Subscribe(ListObserver* observer);
  void Unsubscribe(ListObserver* observer);

  template <typename Fn>
  void Notify(Fn&& fn) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (ListObserver* o : observers_) fn(*o);
  }

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<ListObserver*> observers_;
};

}  // namespace pellmill::core
