// The executable code of loaded libraries, read from the loader's list, for telling whose code allocated.
#include <cstring>

#include "tqhost/allocations.h"

#if !defined(_WIN32)
#include <link.h>
#endif

namespace tqhostlib {

// Reads the loader's list into a CodeRanges: the executable segments of the
// chosen objects.
struct CodeRangesReader {
#if !defined(_WIN32)
  // The CodeRanges being filled; AddCode writes its ranges_ and count_ directly, appending after
  // whatever it already holds.
  CodeRanges& into;
  uintptr_t holding;   // LibraryHolding's address, or 0
  const char* folder;  // LibrariesUnder's folder, or null

  // True when the address lies inside any loadable segment of the object, executable or not; each
  // segment spans the load bias plus its virtual address, for p_memsz bytes, with the end
  // excluded.
  static bool Holds(const dl_phdr_info& info, uintptr_t address) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
      const ElfW(Phdr)& ph = info.dlpi_phdr[i];
      const uintptr_t begin = info.dlpi_addr + ph.p_vaddr;
      if (ph.p_type == PT_LOAD && address >= begin && address < begin + ph.p_memsz) return true;
    }
    return false;
  }

  // With a folder, picks every object whose loader-reported name contains the folder as a
  // substring, so several objects can match; without one, picks the object whose loaded segments
  // hold the `holding` address.
  bool Chosen(const dl_phdr_info& info) const {
    if (folder != nullptr) return info.dlpi_name != nullptr && std::strstr(info.dlpi_name, folder) != nullptr;
    return Holds(info, holding);
  }

  void AddCode(const dl_phdr_info& info) {
    // Stops at kMaxRanges; because count_ carries across objects, later executable segments of any
    // object are dropped without notice once the array is full.
    for (int i = 0; i < info.dlpi_phnum && into.count_ < CodeRanges::kMaxRanges; ++i) {
      const ElfW(Phdr)& ph = info.dlpi_phdr[i];
      if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
      const uintptr_t begin = info.dlpi_addr + ph.p_vaddr;
      into.ranges_[into.count_++] = {begin, begin + ph.p_memsz};
    }
  }

  // Callback of dl_iterate_phdr; returning 0 keeps the walk going over every loaded object.
  static int Visit(dl_phdr_info* info, size_t, void* data) {
    CodeRangesReader& reader = *static_cast<CodeRangesReader*>(data);
    if (reader.Chosen(*info)) reader.AddCode(*info);
    return 0;
  }

  // Sees only the objects loaded at the moment of the call.
  void Read() { dl_iterate_phdr(&Visit, this); }
#else
  CodeRanges& into;
  uintptr_t holding;
  const char* folder;
  // On Windows nothing is read, so the CodeRanges gets no range from here.
  void Read() {}
#endif
};

CodeRanges CodeRanges::LibraryHolding(const void* address) {
  CodeRanges code;
  CodeRangesReader{code, reinterpret_cast<uintptr_t>(address), nullptr}.Read();
  return code;
}

CodeRanges CodeRanges::LibrariesUnder(const std::string& folder) {
  CodeRanges code;
  CodeRangesReader{code, 0, folder.c_str()}.Read();
  return code;
}

// Linear scan over the filled ranges, each half-open: an address equal to a range's end is outside
// it.
bool CodeRanges::contains(const void* address) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < count_; ++i) {
    if (at >= ranges_[i].begin && at < ranges_[i].end) return true;
  }
  return false;
}

}  // namespace tqhostlib
