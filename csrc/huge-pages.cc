/*
 * Advises transparent huge pages for the whole 2 MiB pages inside a buffer; compiled to nothing
 * without MADV_HUGEPAGE.
 */
#include "csrc/huge-pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace trelvo {

void AdviseHugePages(void *data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // Skipped when no whole page remains, e.g. 3 MiB starting one byte past a boundary.
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace trelvo
