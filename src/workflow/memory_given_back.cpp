/*
 * Trims glibc's heaps on destruction, asking for no spare top space.
 */
#include "workflow/memory_given_back.h"

#include <malloc.h>

namespace kd {

MemoryGivenBack::~MemoryGivenBack() {
  malloc_trim(0);
}

}  // namespace kd
