#include "mapped_records.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <vector>

#include "msgframe.h"

namespace msgframe::python {

namespace {

// Above this the allocator maps fresh pages for every array anyway; the records then go to
// pages of their own, advised to be huge, since faulting in small pages one by one costs more
// than the decoding. Below it, memory the allocator hands back is zeroed record by record just
// before the record is decoded, without the GIL, while it is in the cache.
constexpr size_t kMappedRecords = size_t{32} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

RecordArray AllocateRecords(size_t count, const py::dtype &dtype) {
  const size_t size = count * sizeof(MsgRecord);
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(count)}, strides{};
  if (size < kMappedRecords) return {py::array(dtype, shape, strides), false};
  const size_t mapped = (size + 2 * kHugePage - 1) / kHugePage * kHugePage;
  void *region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  // The records start on a huge page boundary; the slack before and after stays mapped.
  const auto start = (reinterpret_cast<uintptr_t>(region) + kHugePage - 1) / kHugePage * kHugePage;
  madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
  struct Mapping {
    void *Region;
    size_t Size;
  };
  const py::capsule owner(new Mapping{region, mapped}, [](void *mapping) {
    const auto *held = static_cast<Mapping *>(mapping);
    munmap(held->Region, held->Size);
    delete held;
  });
  return {py::array(dtype, shape, strides, reinterpret_cast<void *>(start), owner), true};
}

}  // namespace msgframe::python
