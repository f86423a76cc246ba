// Bytes each module allocates for one instance, counted by replacing operator new in this program.
#include <benchmark/benchmark.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "hosted.h"

// This file replaces operator new with malloc and operator delete with free,
// a matched pair the compiler cannot see through once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tqbench {
namespace {

// Address ranges of the loaded module libraries; an allocation counts when
// it is called from code in one of them (the host library's own buffers and
// logs do not).
struct Range {
  uintptr_t begin;
  uintptr_t end;
};
constexpr int kMaxRanges = 64;
Range g_ranges[kMaxRanges];
int g_range_count = 0;
bool g_counting = false;
long long g_bytes = 0;  // net: allocated less released
size_t g_blocks = 0;

// The module's allocations still held, so that a release is subtracted
// (a module may size a line twice while it opens).
struct Held {
  void* p;
  size_t size;
};
constexpr int kMaxHeld = 256;
Held g_held[kMaxHeld];
int g_held_count = 0;

int AddRanges(struct dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name == nullptr || strstr(info->dlpi_name, TQ_BENCH_MODULES_DIR) == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum && g_range_count < kMaxRanges; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    g_ranges[g_range_count++] = {begin, begin + ph.p_memsz};
  }
  return 0;
}

void FindModuleRanges() {
  g_range_count = 0;
  dl_iterate_phdr(&AddRanges, nullptr);
}

}  // namespace
}  // namespace tqbench

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void __libc_free(void* p);

namespace tqbench {

void CountIfFromModule(void* p, size_t size, void* caller) {
  if (g_counting) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(caller);
    for (int i = 0; i < g_range_count; ++i) {
      if (at >= g_ranges[i].begin && at < g_ranges[i].end) {
        g_bytes += static_cast<long long>(size);
        ++g_blocks;
        if (g_held_count < kMaxHeld) g_held[g_held_count++] = {p, size};
        break;
      }
    }
  }
}

void Released(void* p) {
  if (p == nullptr) return;
  for (int i = 0; i < g_held_count; ++i) {
    if (g_held[i].p == p) {
      if (g_counting) g_bytes -= static_cast<long long>(g_held[i].size);
      g_held[i] = g_held[--g_held_count];
      return;
    }
  }
}

// Called by the replaced operators below.
void* CountedAllocation(size_t size, void* caller) {
  void* p = __libc_malloc(size != 0 ? size : 1);
  if (p != nullptr) CountIfFromModule(p, size, caller);
  return p;
}

namespace {

struct Phase {
  long long bytes;
  size_t blocks;
};

// Counts what the module allocates while `step` runs.
template <class Step>
Phase Count(Step&& step) {
  g_bytes = 0;
  g_blocks = 0;
  g_counting = true;
  step();
  g_counting = false;
  return {g_bytes, g_blocks};
}

// The inputs that make each module allocate all it needs (the delays their lines).
struct MemoryCase {
  const char* module;
  Inputs inputs;
};

const std::vector<MemoryCase>& MemoryCases() {
  static const std::vector<MemoryCase> cases = {
      {"quicksum", {}},
      {"mirrorclip", {}},
      {"velvetdrive", {}},
      {"strikegain", {}},
      {"overtonestep", {}},
      {"tonebiquad", {}},
      {"ringloop", {}},
      // "Max Delay(s)" at its default (2.73 s), delay time 1 s.
      {"stillecho", {{}, {{0, -1.0f, 1.0f}, {1, 0.1f, 0.1f}, {2, 0.5f, 0.5f}}}},
      // "Max Delay (sec)" at its default (0.25 s): a report of it would size a second line.
      {"swaytap", {{}, {{0, -1.0f, 1.0f}}}},
      {"bendshaper", {}},
  };
  return cases;
}

// Memory/<module>/<rate>: bytes the module holds after creation (the object
// and its pins) and the bytes it adds while it opens and runs its first
// blocks (where the lines are sized), less what it released meanwhile.
void RunMemory(benchmark::State& state, const MemoryCase& c) {
  const float rate = static_cast<float>(state.range(0));
  tqhostlib::Library* library = LoadModule(c.module);
  if (library == nullptr) return state.SkipWithError("module not built");
  FindModuleRanges();
  Phase create{0, 0};
  Phase open{0, 0};
  for (auto _ : state) {
    tqhostlib::InstanceConfig config;
    config.sample_rate = rate;
    config.block_size = 64;
    config.checks = false;
    std::unique_ptr<tqhostlib::Instance> instance;
    create = Count([&] { instance = tqhostlib::Instance::Create(*library, config); });
    if (!instance || !instance->valid()) return state.SkipWithError("no instance");
    open = Count([&] {
      instance->open();
      for (const AudioInput& in : c.inputs.audio) {
        instance->fill(in.pin, in.lo);
        instance->post_status(0, in.pin, in.streaming() ? ST_STREAMING : ST_STATIC);
      }
      for (const Setting& s : c.inputs.settings) instance->post_value(0, s.pin, s.value, ST_STATIC);
      for (int i = 0; i < 4; ++i) instance->process_block(64);
    });
    instance->close();
  }
  state.counters["create_bytes"] = static_cast<double>(create.bytes);
  state.counters["open_bytes"] = static_cast<double>(open.bytes);
  state.counters["allocations"] = static_cast<double>(create.blocks + open.blocks);
  state.counters["rate"] = rate;
}

int Register() {
  for (const MemoryCase& c : MemoryCases()) {
    benchmark::RegisterBenchmark((std::string("Memory/") + c.module).c_str(),
                                 [&c](benchmark::State& s) { RunMemory(s, c); })
        ->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Iterations(1)->Repetitions(1);
  }
  return 0;
}

const int kRegistered = Register();

}  // namespace
}  // namespace tqbench

// The replaced allocation functions: every form the modules may call. The C
// ones forward to the C library's allocator, so its free releases them.
extern "C" void* malloc(size_t size) { return tqbench::CountedAllocation(size, __builtin_return_address(0)); }
extern "C" void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  if (p != nullptr) tqbench::CountIfFromModule(p, count * size, __builtin_return_address(0));
  return p;
}
extern "C" void free(void* p) {
  tqbench::Released(p);
  __libc_free(p);
}
extern "C" void* realloc(void* old, size_t size) {
  tqbench::Released(old);
  void* p = __libc_realloc(old, size);
  if (p != nullptr) tqbench::CountIfFromModule(p, size, __builtin_return_address(0));
  return p;
}
void* operator new(size_t size) {
  void* p = tqbench::CountedAllocation(size, __builtin_return_address(0));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  void* p = tqbench::CountedAllocation(size, __builtin_return_address(0));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return tqbench::CountedAllocation(size, __builtin_return_address(0));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return tqbench::CountedAllocation(size, __builtin_return_address(0));
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
