// Strings that hold a copy of the text, kept out of core dumps and cleared when freed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

// Each allocation is pages of its own, marked MADV_DONTDUMP before anything is written to
// them, as the captured text's block is: a crash while the copy lives leaves none of it in a
// core file. The pages are cleared before they are given back. Meant for the few copies a
// back end makes on the way to its peer (an encoding of the text), not for many small ones.
template <typename T>
struct DumpExcludedAllocator {
  using value_type = T;

  DumpExcludedAllocator() = default;
  template <typename U>
  DumpExcludedAllocator(const DumpExcludedAllocator<U>&) {}  // NOLINT: rebinding

  T* allocate(std::size_t count) {
    const std::size_t bytes = Pages(count * sizeof(T));
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    madvise(pages, bytes, MADV_DONTDUMP);
    return static_cast<T*>(pages);
  }

  void deallocate(T* pointer, std::size_t count) {
    explicit_bzero(pointer, count * sizeof(T));
    munmap(pointer, Pages(count * sizeof(T)));
  }

  template <typename U>
  bool operator==(const DumpExcludedAllocator<U>&) const {
    return true;
  }

 private:
  static std::size_t Pages(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }
};

using DumpExcludedString =
    std::basic_string<char, std::char_traits<char>, DumpExcludedAllocator<char>>;

// A string kept short enough lives inside the object itself, wherever that is (the stack): one
// that will hold the text gets its pages at once.
inline constexpr std::size_t kDumpExcludedLeast = 2 * sizeof(DumpExcludedString);
