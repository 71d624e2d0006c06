// The objects of one kind that are alive, by number, for events queued to
// Tcl. An event carries only plain numbers (Tcl frees events without
// running a destructor), and it may outlive the object that queued it: its
// lookup then finds nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kd::tk {

template <typename T>
class LiveObjects {
 public:
  // The one registry of objects of type T. It is never destroyed, so that
  // an event served while the process ends still finds it.
  static LiveObjects& of_type() {
    static auto* objects = new LiveObjects();
    return *objects;
  }

  // Adds `object` and returns its number: never 0, and never given again.
  std::uint64_t add(T* object) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++last_id_;
    objects_[id] = object;
    return id;
  }

  // Removes the object numbered `id`: no later lookup finds it.
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    objects_.erase(id);
  }

  // Calls `use(object)` with the object numbered `id`, with the registry
  // locked, so that the object cannot be removed meanwhile; false when
  // there is no such object.
  template <typename Use>
  bool with(std::uint64_t id, Use&& use) {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(id);
    if (found == objects_.end()) return false;
    use(*found->second);
    return true;
  }

 private:
  LiveObjects() = default;

  std::mutex mutex_;
  std::unordered_map<std::uint64_t, T*> objects_;
  std::uint64_t last_id_ = 0;
};

}  // namespace kd::tk
