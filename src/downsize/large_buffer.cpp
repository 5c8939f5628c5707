#include "downsize/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace lumbra {
namespace {

constexpr std::size_t kMapped = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Small buffers come from the heap, aligned for the SIMD code that reads them.
constexpr std::align_val_t kSmallAlignment{64};

std::size_t MappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocateLarge(std::size_t bytes) {
  if (bytes < kMapped) return ::operator new(bytes == 0 ? 1 : bytes, kSmallAlignment);
  const std::size_t length = MappedLength(bytes);
  // Map a huge page more than needed, then give back what lies outside the aligned part.
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::size_t tail = start + length + kHugePage - (aligned + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Only advice: without transparent huge pages the buffer simply keeps small pages.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* buffer, std::size_t bytes) noexcept {
  if (buffer == nullptr) return;
  if (bytes < kMapped) {
    ::operator delete(buffer, kSmallAlignment);
    return;
  }
  ::munmap(buffer, MappedLength(bytes));
}

}  // namespace lumbra
