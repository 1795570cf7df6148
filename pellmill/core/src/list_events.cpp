#include "pellmill/core/list_events.h"

#include <algorithm>

namespace pellmill::core {

void ListObservers::Subscribe(ListObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void ListObservers::Unsubscribe(ListObserver* observer) {
  // Taking the lock waits for a notification in progress on another thread.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace pellmill::core
