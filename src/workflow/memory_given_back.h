// The memory of a run's rows given back to the system once they are gone.
#pragma once

namespace kd {

// Gives the memory of a run's rows back to the system when it goes out of
// scope: glibc keeps freed memory in its heaps otherwise, and after a large
// reply that would be tens of megabytes held by an idle program.
struct MemoryGivenBack {
  MemoryGivenBack() = default;
  MemoryGivenBack(const MemoryGivenBack&) = delete;
  MemoryGivenBack& operator=(const MemoryGivenBack&) = delete;
  ~MemoryGivenBack();
};

}  // namespace kd
