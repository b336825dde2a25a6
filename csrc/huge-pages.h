// Large buffers that are written once, right after they are allocated (a wave's samples,
// a padded feature batch), pay a page fault for every 4 KiB page of their first touch; on
// some machines those faults cost more than the writing itself. Asking for transparent
// huge pages before the first touch turns 512 of them into one.
#ifndef TRELVO_CSRC_HUGE_PAGES_H_
#define TRELVO_CSRC_HUGE_PAGES_H_

#include <cstddef>

namespace trelvo {

// Asks for transparent huge pages under the whole 2 MiB pages inside the `bytes` bytes at
// `data`; only advice: nothing changes where the system does not support it.
void AdviseHugePages(void *data, size_t bytes);

}  // namespace trelvo

#endif  // TRELVO_CSRC_HUGE_PAGES_H_
