// Memory for the header fields of one message at a time. Beast's parser allocates every field
// on its own; a connection instead hands out pieces of a block it keeps, and takes them all
// back at once when its next message starts. Headers too large for the block get their own
// allocations, as before.
#pragma once

#include <cstddef>
#include <new>

namespace lumora {

class HeaderArena {
 public:
  HeaderArena() = default;
  HeaderArena(const HeaderArena&) = delete;
  HeaderArena& operator=(const HeaderArena&) = delete;

  void* allocate(std::size_t n, std::size_t align) {
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (align <= alignof(std::max_align_t) && at <= sizeof block_ && n <= sizeof block_ - at) {
      used_ = at + n;
      return block_ + at;
    }
    return ::operator new(n);
  }
  void deallocate(void* p, std::size_t) {
    if (owns(p)) return;  // back with the rest at the next reset
    ::operator delete(p);
  }
  // Only once nothing allocated from the block is in use any more.
  void reset() { used_ = 0; }

 private:
  bool owns(const void* p) const {
    auto* b = static_cast<const unsigned char*>(p);
    return b >= block_ && b < block_ + sizeof block_;
  }
  alignas(std::max_align_t) unsigned char block_[4096];
  std::size_t used_ = 0;
};

template <class T>
struct ArenaAllocator {
  using value_type = T;
  HeaderArena* arena;

  explicit ArenaAllocator(HeaderArena& a) noexcept : arena(&a) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena(other.arena) {}

  T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { arena->deallocate(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena == other.arena;
  }
  template <class U>
  bool operator!=(const ArenaAllocator<U>& other) const noexcept {
    return arena != other.arena;
  }
};

}  // namespace lumora
