#pragma once
// Memory for whole pictures. A picture's buffer is large and every byte of it is written once,
// so the cost is in the page faults: a buffer of a megabyte or more is mapped on its own,
// aligned to 2 MiB and offered to transparent huge pages, which takes one fault per 2 MiB
// instead of one per 4 KiB. Samples are not zeroed first: every user writes what it reads.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace lumbra {

// Throw std::bad_alloc when the memory cannot be had.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* buffer, std::size_t bytes) noexcept;

template <typename T>
struct LargeBufferAllocator {
  using value_type = T;
  LargeBufferAllocator() = default;
  template <typename U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(AllocateLarge(count * sizeof(T))); }
  void deallocate(T* buffer, std::size_t count) noexcept { FreeLarge(buffer, count * sizeof(T)); }
  // Growing leaves new samples as they are (default-initialised), for the writer to fill.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator&) { return true; }
};

using SampleBuffer = std::vector<std::uint8_t, LargeBufferAllocator<std::uint8_t>>;

}  // namespace lumbra
