// Quicksum loaded by a minimal host written from the interface tables alone: its own loader calls, record view and callback.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tqtest/paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// This test deliberately uses neither the frame's headers nor the host library:
// records are byte arrays read at the documented offsets (32-bit targets) or
// at the offsets of the 64-bit convention (natural alignment, pointer fields
// widened).
constexpr bool k32 = sizeof(void*) == 4;
// Pointer width, used both for reading pointer fields and for writing a buffer address into a pin
// variable.
constexpr size_t kPtr = sizeof(void*);

// TQModuleRecord
constexpr size_t kRecMagic = 0, kRecVersion = 4, kRecHostContext = 8;
// On 64-bit, the object pointer moves from 12 to 16 because three 4-byte words end at 12 and the
// next pointer is aligned to 8.
constexpr size_t kRecObject = k32 ? 12 : 16, kRecReserved0 = k32 ? 16 : 24;
constexpr size_t kRecDispatcher = k32 ? 20 : 32, kRecProcess = k32 ? 24 : 40, kRecEvent = k32 ? 28 : 48;
constexpr size_t kRecReserved = k32 ? 32 : 56;
// TQModuleProperties
constexpr size_t kPropName = 0, kPropId = k32 ? 4 : 8, kPropAbout = k32 ? 8 : 16, kPropReserved = k32 ? 12 : 24;
// The reserved area is two 4-byte words: 12 to 20 on 32-bit, and 24 to 32 on 64-bit, which puts
// the SDK word at 20 or 32.
constexpr size_t kPropSdk = k32 ? 20 : 32, kPropSize = k32 ? 24 : 40;
// TQPinProperties
constexpr size_t kPinVariable = 0, kPinDirection = k32 ? 4 : 8, kPinDatatype = k32 ? 8 : 12;
constexpr size_t kPinName = k32 ? 12 : 16, kPinDefault = k32 ? 16 : 24, kPinExtra = k32 ? 20 : 32;
// On 64-bit, the direction and datatype words pack together at 8 and 12, while name, default and
// extra are 8-byte pointers at 16, 24 and 32. Flags and reserved then follow at 40 and 44, for 48
// bytes.
constexpr size_t kPinFlags = k32 ? 24 : 40, kPinReserved = k32 ? 28 : 44, kPinSize = k32 ? 32 : 48;
// TQEvent
constexpr size_t kEvTime = 0, kEvType = 4, kEvParm1 = 8, kEvParm2 = 12, kEvPtr = 16, kEvNext = k32 ? 20 : 24;
// On 64-bit, the 8-byte pointer at 16 pushes the last field to 24 and the size to 32.
constexpr size_t kEvSize = k32 ? 24 : 32;

// memcpy reads from any offset without alignment or aliasing concerns.
uint32_t Word(const void* base, size_t offset) {
  uint32_t w;
  std::memcpy(&w, static_cast<const char*>(base) + offset, 4);
  return w;
}
uintptr_t Pointer(const void* base, size_t offset) {
  uintptr_t p;
  std::memcpy(&p, static_cast<const char*>(base) + offset, kPtr);
  return p;
}
template <class T>
void Put(void* base, size_t offset, T value) {
  std::memcpy(static_cast<char*>(base) + offset, &value, sizeof value);
}
// A null pointer becomes "(null)", so a failed comparison prints instead of crashing.
std::string Text(const void* base, size_t offset) {
  const char* s = reinterpret_cast<const char*>(Pointer(base, offset));
  return s ? s : "(null)";
}

// The callback and the dispatcher take the same arguments: record, opcode, index, value, pointer
// and float.
typedef intptr_t (*Callback)(void*, int32_t, int32_t, int32_t, void*, float);
typedef intptr_t (*Dispatcher)(void*, int32_t, int32_t, int32_t, void*, float);
typedef void (*Process)(void*, int32_t, int32_t);
typedef void (*EventFn)(void*, void*);
typedef int32_t (*GetProps)(int32_t, void*);
typedef void* (*MakeModule)(int32_t, int32_t, Callback, int32_t);

// The whole host: a clock, one buffer per pin, and what the module told it.
struct MiniHost {
  // The record that make returned. HostCallback counts any call that arrives with a different
  // record.
  void* record = nullptr;
  uint32_t clock = 0;
  uint32_t block_start = 0;
  // One 32-sample buffer for each of the three pins; opcode 7 hands them out by index.
  float buffers[3][32] = {};
  int process_changes = 0;
  int foreign_records = 0;
  struct Report {
    int32_t pin, status;
    uint32_t clock;
  };
  std::vector<Report> reports;
};
// Global because the callback is a plain function pointer that receives only the record; SetUp
// resets it before each test.
MiniHost g_host;

// Opcode 0 logs a report, taking its clock from the pointer argument. Opcodes 3 and 8 answer the
// clock and the block start, and opcode 7 answers a buffer for indices 0 to 2, else 0. Opcode 22
// counts changes of the process function, and unknown opcodes answer 0.
intptr_t HostCallback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float) {
  if (record != g_host.record) ++g_host.foreign_records;
  switch (opcode) {
    case 0: g_host.reports.push_back({index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr))}); return 0;
    case 3: return static_cast<intptr_t>(g_host.clock);
    case 7: return index >= 0 && index < 3 ? reinterpret_cast<intptr_t>(g_host.buffers[index]) : 0;
    case 8: return static_cast<intptr_t>(g_host.block_start);
    case 14: return 3;
    case 22: ++g_host.process_changes; return 0;
    default: return 0;
  }
}

class QuicksumIndependentHost : public ::testing::Test {
 protected:
  // Loads the built module by path and resolves its two exported entry points by name, without the
  // frame's headers.
  void SetUp() override {
    const std::string path = tqtest::ModulePath("quicksum");
#if defined(_WIN32)
    handle_ = LoadLibraryA(path.c_str());
    ASSERT_NE(handle_, nullptr) << path;
    get_props = reinterpret_cast<GetProps>(reinterpret_cast<void*>(GetProcAddress(handle_, "getModuleProperties")));
    make = reinterpret_cast<MakeModule>(reinterpret_cast<void*>(GetProcAddress(handle_, "makeModule")));
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    get_props = reinterpret_cast<GetProps>(dlsym(handle_, "getModuleProperties"));
    make = reinterpret_cast<MakeModule>(dlsym(handle_, "makeModule"));
#endif
    ASSERT_NE(get_props, nullptr);
    ASSERT_NE(make, nullptr);
    // g_host outlives each test, so its state is reset here.
    g_host = MiniHost();
  }
  void TearDown() override {
#if defined(_WIN32)
    if (handle_) FreeLibrary(handle_);
#else
    if (handle_) dlclose(handle_);
#endif
  }
  // The dispatcher is read from the record on each call rather than cached.
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    auto d = reinterpret_cast<Dispatcher>(Pointer(g_host.record, kRecDispatcher));
    return d(g_host.record, opcode, index, value, ptr, opt);
  }
  void* Object() const { return reinterpret_cast<void*>(Pointer(g_host.record, kRecObject)); }
  // The process pointer is re-read on each call because the module replaces it at open.
  void CallProcess(int32_t start, int32_t count) {
    reinterpret_cast<Process>(Pointer(g_host.record, kRecProcess))(Object(), start, count);
  }

#if defined(_WIN32)
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
  GetProps get_props = nullptr;
  MakeModule make = nullptr;
};

TEST_F(QuicksumIndependentHost, PropertiesRecordAndPins) {
  unsigned char props[kPropSize];
  std::memset(props, 0x55, sizeof props);
  // Index 1 is refused, yet the SDK word is still written. The 0x55 pattern left in the name shows
  // that nothing else was.
  EXPECT_EQ(get_props(1, props), 0);
  EXPECT_EQ(Word(props, kPropSdk), 2230u);
  EXPECT_EQ(Word(props, kPropName), 0x55555555u);  // nothing else written
  EXPECT_EQ(get_props(0, props), 1);
  EXPECT_EQ(Text(props, kPropName), "Quicksum");
  EXPECT_EQ(Text(props, kPropId), "Quicksum");
  EXPECT_NE(Pointer(props, kPropAbout), 0u);
  EXPECT_EQ(Word(props, kPropReserved), 0x55555555u);
  EXPECT_EQ(Word(props, kPropReserved + 4), 0x55555555u);

  EXPECT_EQ(make(0, 2, &HostCallback, 0), nullptr);
  EXPECT_EQ(make(1, 1, &HostCallback, 0), nullptr);
  // A distinctive host context, so the test can see it stored unchanged in the record.
  g_host.record = make(0, 1, &HostCallback, 0x2468);
  ASSERT_NE(g_host.record, nullptr);
  const void* r = g_host.record;
  EXPECT_EQ(Word(r, kRecMagic), 0x5451504Cu);
  EXPECT_EQ(std::memcmp(r, "LPQT", 4), 0);
  EXPECT_EQ(Word(r, kRecVersion), 1u);
  EXPECT_EQ(Word(r, kRecHostContext), 0x2468u);
  EXPECT_NE(Pointer(r, kRecObject), 0u);
  EXPECT_NE(Pointer(r, kRecObject), reinterpret_cast<uintptr_t>(r));
  EXPECT_EQ(Word(r, kRecReserved0), 0u);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(Word(r, kRecReserved + 4 * k), 0u);
  EXPECT_NE(Pointer(r, kRecDispatcher), 0u);
  EXPECT_NE(Pointer(r, kRecProcess), 0u);
  EXPECT_NE(Pointer(r, kRecEvent), 0u);

  const char* names[] = {"Input", "Input", "Output"};
  const uint32_t directions[] = {0, 0, 1};
  // Runs one index past the three pins to check that index 3 is refused.
  for (int32_t i = 0; i < 4; ++i) {
    unsigned char pin[kPinSize];
    std::memset(pin, 0xAA, sizeof pin);
    const intptr_t answer = Dispatch(6, i, 0, pin);
    if (i == 3) {
      EXPECT_EQ(answer, 0);
      continue;
    }
    ASSERT_EQ(answer, 1) << i;
    EXPECT_NE(Pointer(pin, kPinVariable), 0u);
    EXPECT_EQ(Word(pin, kPinDirection), directions[i]);
    EXPECT_EQ(Word(pin, kPinDatatype), 5u);
    EXPECT_EQ(Text(pin, kPinName), names[i]);
    EXPECT_EQ(Text(pin, kPinDefault), "0");
    EXPECT_EQ(Pointer(pin, kPinExtra), 0u);
    EXPECT_EQ(Word(pin, kPinFlags), 0u);
    // The 0xAA fill shows that the reserved word is left untouched.
    EXPECT_EQ(Word(pin, kPinReserved), 0xAAAAAAAAu);  // the host's own word, never written
  }
  EXPECT_EQ(Dispatch(1), 1);
  EXPECT_EQ(g_host.foreign_records, 0);
}

TEST_F(QuicksumIndependentHost, MixesAndDeclaresItsOutputStreaming) {
  g_host.record = make(0, 1, &HostCallback, 0);
  ASSERT_NE(g_host.record, nullptr);
  EXPECT_EQ(Dispatch(2, 0, 0, nullptr, 48000.0f), 0);
  EXPECT_EQ(Dispatch(3, 0, 32), 0);
  // Hand every pin its buffer through the variable the description names.
  for (int32_t i = 0; i < 3; ++i) {
    unsigned char pin[kPinSize] = {};
    ASSERT_EQ(Dispatch(6, i, 0, pin), 1);
    float* address = g_host.buffers[i];
    // Stores each buffer's address through the variable pointer the description returns; this is
    // how the module's in_signal and out_signal fields get their buffers.
    std::memcpy(reinterpret_cast<void*>(Pointer(pin, kPinVariable)), &address, kPtr);
  }
  const uintptr_t initial = Pointer(g_host.record, kRecProcess);
  EXPECT_EQ(Dispatch(0), 0);
  EXPECT_EQ(g_host.process_changes, 1);
  // Open replaces the process function once, and the callback logs exactly one change.
  EXPECT_NE(Pointer(g_host.record, kRecProcess), initial);
  EXPECT_TRUE(g_host.reports.empty());  // nothing transmitted at open

  const float big = FLT_MAX;
  // In double, FLT_MAX + FLT_MAX is finite, and halving it gives back FLT_MAX exactly, whereas a
  // float sum would overflow. The smallest subnormal, 1e-45f, likewise halves back to itself.
  const float a[] = {1.0f, 0.25f, big, -big, 3.0f, 1e-45f, 0.1f, 16777216.0f};
  const float b[] = {0.0f, -0.25f, big, -big, 1.0f, 1e-45f, 0.2f, 1.0f};
  const int n = 8;
  // Fills the output with -9 beyond n as a sentinel, to show that writes stop at the count.
  for (int i = 0; i < 32; ++i) g_host.buffers[2][i] = -9.0f;
  for (int i = 0; i < n; ++i) {
    g_host.buffers[0][i] = a[i];
    g_host.buffers[1][i] = b[i];
  }
  CallProcess(0, n);
  for (int i = 0; i < n; ++i) {
    const float expected = static_cast<float>((static_cast<double>(a[i]) + b[i]) / 2.0);
    EXPECT_EQ(g_host.buffers[2][i], expected) << i;
  }
  EXPECT_EQ(g_host.buffers[2][2], big);  // two largest floats give that float
  EXPECT_EQ(g_host.buffers[2][n], -9.0f);
  // A zero count must leave the sentinel at sample 20.
  CallProcess(20, 0);
  EXPECT_EQ(g_host.buffers[2][20], -9.0f);

  // A status change at clock 1000 (delivered with the clock at its time stamp).
  unsigned char e[kEvSize] = {};
  Put<uint32_t>(e, kEvTime, 1000);
  Put<int32_t>(e, kEvType, 0);
  Put<int32_t>(e, kEvParm1, 0);
  Put<int32_t>(e, kEvParm2, 0);
  Put<intptr_t>(e, kEvPtr, 1);
  Put<uintptr_t>(e, kEvNext, 0);
  // The callback's clock is set to the event's time stamp, so the report is expected to carry
  // 1000.
  g_host.clock = 1000;
  g_host.block_start = 990;
  reinterpret_cast<EventFn>(Pointer(g_host.record, kRecEvent))(Object(), e);
  ASSERT_EQ(g_host.reports.size(), 1u);
  // The report comes on pin 2, the Output row.
  EXPECT_EQ(g_host.reports[0].pin, 2);
  EXPECT_EQ(g_host.reports[0].status, 2);
  EXPECT_EQ(g_host.reports[0].clock, 1000u);
  EXPECT_EQ(g_host.process_changes, 1);  // the same function again: no news
  EXPECT_EQ(Dispatch(1), 1);
  EXPECT_EQ(g_host.foreign_records, 0);
}

}  // namespace
