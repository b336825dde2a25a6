// An allocator whose containers default-initialise their elements: a
// std::vector<double, DefaultInitAllocator<double>> of n values leaves them unwritten, so
// that an array every value of which is written next is not first filled with zeros
// (for gigabytes, the filling alone costs seconds and touches every page twice).
#ifndef TRELVO_CSRC_DEFAULT_INIT_ALLOCATOR_H_
#define TRELVO_CSRC_DEFAULT_INIT_ALLOCATOR_H_

#include <memory>
#include <new>
#include <utility>

namespace trelvo {

template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U> &) noexcept {}  // NOLINT

  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace trelvo

#endif  // TRELVO_CSRC_DEFAULT_INIT_ALLOCATOR_H_
