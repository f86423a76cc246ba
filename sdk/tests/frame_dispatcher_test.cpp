// The frame's record, entry points and dispatcher table, for both frame versions.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "probe/probe_host.h"

namespace {

using namespace probe;
using FrameDispatcher = ProbeTest;

// Before any instance exists the properties entry refuses index 1 and a null record and fills
// index 0; then two instances show which record fields are per instance and which are shared.
TEST_P(FrameDispatcher, EntryPointsAndRecord) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(get(1, &props), 0);
  EXPECT_EQ(props.sdk_version, version());  // written before the index is looked at
  EXPECT_EQ(props.name, nullptr);
  EXPECT_EQ(get(0, nullptr), 0);
  EXPECT_EQ(get(0, &props), 1);
  EXPECT_STREQ(props.id, "FrameProbe");

  auto make = library->make_module();
  // Each call differs from the (0, 1) pair that yields a record in NullHostCallbackAnswers0 and is
  // answered with null.
  EXPECT_EQ(make(1, 1, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(0, 2, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(0, 0, &tqhostlib::Instance::HostCallback, 0), nullptr);

  auto a = Make(kTableTypes, {}, false);
  auto b = Make(kTableTypes, {}, false);
  ASSERT_TRUE(a && b);
  const auto* words = static_cast<const int32_t*>(a->record());
  // The magic word is checked as a value and then byte by byte, so its order in memory is fixed
  // too.
  EXPECT_EQ(static_cast<uint32_t>(words[0]), 0x5451504Cu);
  const unsigned char* bytes = static_cast<const unsigned char*>(a->record());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "LPQT");
  const auto* ra = static_cast<const TQModuleRecord*>(a->record());
  const auto* rb = static_cast<const TQModuleRecord*>(b->record());
  EXPECT_EQ(ra->version, 1);
  // host_context holds the make entry's last argument unchanged, as 7 does in
  // NullHostCallbackAnswers0.
  EXPECT_EQ(ra->host_context, 0x1234);
  EXPECT_EQ(ra->reserved0, 0);
  for (int r : ra->reserved) EXPECT_EQ(r, 0);
  EXPECT_NE(ra->object, rb->object);
  EXPECT_NE(static_cast<const void*>(ra), ra->object);  // the record lies inside the object
  // dispatcher and event_function are the same for both instances, so the instance they act on
  // comes from the record or object address each call passes.
  EXPECT_EQ(ra->dispatcher, rb->dispatcher);
  EXPECT_EQ(ra->event_function, rb->event_function);
  EXPECT_NE(ra->process_function, nullptr);  // the do-nothing function until open
  // The initial function does nothing and can be called before open.
  ra->process_function(ra->object, 0, 16);
}

TEST_P(FrameDispatcher, RateFromOptSizeFromValue) {
  auto p = Make(kTableTypes, {}, false);
  p->checks()->clear_logs();
  // The rate travels in opt and the block size in value; the unrelated numbers in the other fields
  // would show in the reports if the fields were mixed up.
  p->dispatch(MOD_SET_SAMPLE_RATE, 7, 12345, nullptr, 48000.0f);
  p->dispatch(MOD_SET_BLOCK_SIZE, 9, 333, nullptr, 96000.0f);
  const auto rate = Reports(*p, kSetSampleRate);
  const auto size = Reports(*p, kSetBlockSize);
  ASSERT_EQ(rate.size(), 1u);
  ASSERT_EQ(size.size(), 1u);
  EXPECT_EQ(rate[0].opt, 48000.0f);
  EXPECT_EQ(size[0].value, 333);
  // Open reads them back through SampleRate() and BlockSize().
  p->dispatch(MOD_OPEN);
  const auto open = Reports(*p, kOpen);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].opt, 48000.0f);
  EXPECT_EQ(open[0].value, 333);
}

// Open without any rate or size call sees 44100 and 1024.
TEST_P(FrameDispatcher, DefaultsBeforeConfiguration) {
  auto p = Make(kTableTypes, {}, false);
  p->dispatch(MOD_OPEN);
  const auto open = Reports(*p, kOpen);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].opt, 44100.0f);
  EXPECT_EQ(open[0].value, 1024);
}

TEST_P(FrameDispatcher, NotifyPassesValueIndexPtr) {
  auto p = Make(kTableTypes, {}, false);
  p->checks()->clear_logs();
  int marker = 0;
  // MOD_NOTIFY answers 0 and hands index, value and ptr to the module unchanged.
  EXPECT_EQ(p->dispatch(MOD_NOTIFY, 11, 22, &marker, 1.5f), 0);
  const auto n = Reports(*p, kOnNotify);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].value, 22);
  EXPECT_EQ(n[0].index, 11);
  EXPECT_EQ(n[0].ptr, reinterpret_cast<uintptr_t>(&marker));
}

TEST_P(FrameDispatcher, ResumeWithAnIndexOnlyAbove0In2230) {
  struct Case {
    int32_t index;
    bool with_index;  // in version 2230
  };
  // -2147483647 - 1 spells the lowest int32_t as an int expression; the literal 2147483648 does
  // not fit an int, so negating it would give a wider type.
  const Case cases[] = {{3, true}, {1, true}, {0, false}, {-1, false}, {-2147483647 - 1, false}};
  auto p = Make(kTableTypes, {}, false);
  for (const Case& c : cases) {
    p->checks()->clear_logs();
    EXPECT_EQ(p->dispatch(MOD_RESUME, c.index, 5, nullptr), 0);
    // Every case reports plain Resume; only a positive index in 2230 adds the indexed report after
    // it, e.g. index 1 gives {kResume, kResumeWithIndex} in 2230 and {kResume} in 2120.
    const bool expect_index = c.with_index && version() == 2230;
    std::vector<int32_t> expected = {kResume};
    if (expect_index) expected.push_back(kResumeWithIndex);
    EXPECT_EQ(Sequence(*p), expected) << c.index;
    if (expect_index) {
      EXPECT_EQ(Reports(*p, kResumeWithIndex)[0].index, c.index);
    }
  }
}

TEST_P(FrameDispatcher, RefusedAndUnknownOpcodesAnswer0AndDoNothing) {
  auto p = Make(kTableTypes);
  // Every opcode outside these eight, from 0 to 255 plus negatives, 256 and beyond, must answer 0
  // with no call reaching the module.
  const std::set<int32_t> known = {MOD_OPEN, MOD_CLOSE, MOD_SET_SAMPLE_RATE, MOD_SET_BLOCK_SIZE,
                                   MOD_GET_PIN_PROPERTIES, MOD_RESUME, MOD_NOTIFY, MOD_GET_PROCESS_REF};
  std::vector<int32_t> opcodes = {-1, -2147483647 - 1, 256, 1000, 0x7FFFFFFF};
  for (int32_t op = 0; op < 256; ++op) {
    if (!known.count(op)) opcodes.push_back(op);
  }
  int marker = 0;
  for (int32_t op : opcodes) {
    p->checks()->clear_logs();
    EXPECT_EQ(p->dispatch(op, 1, 2, &marker, 3.0f), 0) << op;
    EXPECT_TRUE(p->checks()->calls().empty()) << "opcode " << op << " reached the module";
  }
  // 7 and 10 among them: refused.
  EXPECT_TRUE(p->violations().empty());
}

TEST_P(FrameDispatcher, CloseAnswers1AndClosesBeforeDestroying) {
  auto p = Make(kTableTypes);
  p->checks()->clear_logs();
  // Close answers 1 and runs the module's close before its destructor.
  EXPECT_EQ(p->dispatch(MOD_CLOSE), 1);
  EXPECT_EQ(Sequence(*p), (std::vector<int32_t>{kClose, kDestructor}));
  EXPECT_TRUE(p->is_closed());
}

TEST_P(FrameDispatcher, PinPropertiesFillTheHostsRecordInPlaceAndNullIsRefused) {
  auto p = Make(kTableTypes, {}, false);
  TQPinProperties props;
  // Filling with 0xAB marks every byte the module leaves alone.
  std::memset(&props, 0xAB, sizeof props);
  // The module writes its own fields; the word it never writes keeps the host's bytes.
  ASSERT_EQ(p->dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, &props), 1);
  // host_bytes comes from the same fill, so the comparison holds whatever the word's signedness.
  int32_t host_bytes;
  std::memset(&host_bytes, 0xAB, sizeof host_bytes);
  EXPECT_EQ(props.reserved, host_bytes);
  // A null record address is refused with 0 rather than written to.
  EXPECT_EQ(p->dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, nullptr), 0);
  EXPECT_EQ(p->dispatch(MOD_GET_PIN_PROPERTIES, 11, 0, &props), 0);  // past the last description
  // A negative index is refused like one past the end.
  EXPECT_EQ(p->dispatch(MOD_GET_PIN_PROPERTIES, -1, 0, &props), 0);
}

TEST_P(FrameDispatcher, PatchStoreRuleHoldsForPrivateOutputAndUiPins) {
  // The five pins of kTablePatchStore carry the patch-store flag only where one of the rule's
  // exceptions holds.
  auto p = Make(kTablePatchStore, {}, false);
  const auto d = p->descriptions();  // would stop on a broken rule
  EXPECT_EQ(d.size(), 5u);
}

TEST_P(FrameDispatcher, ProcessReferenceBlock) {
  auto a = Make(kTableTypes);
  auto b = Make(kTableTypes);
  const intptr_t answer_a = a->dispatch(MOD_GET_PROCESS_REF);
  // Version 2120 does not answer this request and returns 0.
  if (version() == 2120) {
    EXPECT_EQ(answer_a, 0);
    return;
  }
  ASSERT_NE(answer_a, 0);
  // Read as the documented four words.
  const auto* block = reinterpret_cast<const TQProcessRef*>(answer_a);
  EXPECT_EQ(block->count, 1);
  // ref_size is two pointers wide: 8 bytes on 32-bit targets, 16 on 64-bit.
  EXPECT_EQ(block->ref_size, sizeof(void*) == 4 ? 8 : 16);
  EXPECT_EQ(block->abi_tag, 1002);
  const auto* ra = static_cast<const TQModuleRecord*>(a->record());
  const char* object_a = static_cast<const char*>(ra->object);
  const char* ref_a = static_cast<const char*>(block->ref_address);
  // The reference lies strictly after the object's start and within its first 4096 bytes.
  EXPECT_GT(ref_a, object_a);
  EXPECT_LT(ref_a, object_a + 4096);
  uintptr_t first_word = 0;
  std::memcpy(&first_word, ref_a, sizeof first_word);
  // Its first pointer-sized word is the record's current process function.
  EXPECT_EQ(first_word, reinterpret_cast<uintptr_t>(ra->process_function));
  EXPECT_EQ(first_word, a->process_function());

  // One block for every instance asked on this thread, overwritten by each request.
  const intptr_t answer_b = b->dispatch(MOD_GET_PROCESS_REF);
  // Asking b on the same thread answers the same block address, now rewritten to point into b at
  // the offset a's reference had.
  EXPECT_EQ(answer_b, answer_a);
  const auto* rb = static_cast<const TQModuleRecord*>(b->record());
  EXPECT_EQ(static_cast<const char*>(block->ref_address) - static_cast<const char*>(rb->object),
            ref_a - object_a);

  // After a switch the reference follows the record.
  PostAction(*a, a->clock(), kActSelectProcess, kProcSleep);
  a->process_block(1);
  a->dispatch(MOD_GET_PROCESS_REF);
  std::memcpy(&first_word, block->ref_address, sizeof first_word);
  EXPECT_EQ(first_word, reinterpret_cast<uintptr_t>(ra->process_function));
}

// Two instances asked on two threads at once: the first thread's answer
// still names its own instance's reference after the second thread has asked.
TEST_P(FrameDispatcher, ProcessReferenceStaysWithItsThread) {
  if (version() == 2120) GTEST_SKIP() << "frame version 2120 does not answer the request";
  auto a = Make(kTableTypes);
  auto b = Make(kTableTypes);
  // The promises order the steps: the thread asks a, waits while the main thread asks b, and only
  // then copies its block; a block shared between threads would by then describe b.
  std::promise<void> first_asked;
  std::promise<void> second_asked;
  TQProcessRef first{};
  std::thread asker([&] {
    const auto* block = reinterpret_cast<const TQProcessRef*>(a->dispatch(MOD_GET_PROCESS_REF));
    first_asked.set_value();
    second_asked.get_future().wait();
    if (block != nullptr) first = *block;
  });
  first_asked.get_future().wait();
  const auto* block_b = reinterpret_cast<const TQProcessRef*>(b->dispatch(MOD_GET_PROCESS_REF));
  ASSERT_NE(block_b, nullptr);
  const TQProcessRef second = *block_b;
  second_asked.set_value();
  asker.join();
  // Both references lie at the same place inside their own objects.
  const char* object_a = static_cast<const char*>(static_cast<const TQModuleRecord*>(a->record())->object);
  const char* object_b = static_cast<const char*>(static_cast<const TQModuleRecord*>(b->record())->object);
  ASSERT_NE(second.ref_address, nullptr);
  const ptrdiff_t offset = static_cast<const char*>(second.ref_address) - object_b;
  EXPECT_GT(offset, 0);
  EXPECT_LT(offset, 4096);
  // a's copy points at the same offset inside a's own object, so each thread kept its own block.
  EXPECT_EQ(static_cast<const char*>(first.ref_address), object_a + offset);
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(first.abi_tag, 1002);
}

TEST_P(FrameDispatcher, VirtualSlotsInTheHostsOrder) {
  auto p = Make(kTableTypes);
  p->checks()->clear_logs();
  RunAction(*p, kActReportSlots);
  const auto slots = Reports(*p, kSlot);
  // Version 2230 reports 17 slots and 2120 reports 16.
  ASSERT_EQ(slots.size(), version() == 2230 ? 17u : 16u);
  for (const auto& s : slots) {
    // The destructor takes two entries; in 2120 everything after Resume moves up one.
    const int32_t expected = s.index + 1 - (version() == 2120 && s.index > 14 ? 1 : 0);
    EXPECT_EQ(s.value, expected) << "operation " << s.index;
  }
}

TEST_P(FrameDispatcher, NullHostCallbackAnswers0) {
  auto make = library->make_module();
  // A null host callback is accepted, and the last argument, 7, becomes host_context.
  auto* record = static_cast<TQModuleRecord*>(make(0, 1, nullptr, 7));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->host_context, 7);
  // Open asks the pin count: 0 answers, so there are no pins and events are ignored.
  EXPECT_EQ(record->dispatcher(record, MOD_OPEN, 0, 0, nullptr, 0.0f), 0);
  TQEvent e{};
  // A streaming status with no pins is ignored, and processing 4 samples must still return
  // normally.
  e.event_type = EV_PIN_STATUS;
  e.int_parm1 = ST_STREAMING;
  record->event_function(record->object, &e);
  record->process_function(record->object, 0, 4);
  // Close still answers 1 with no host callback to ask.
  EXPECT_EQ(record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

// Every test in the suite runs once for frame version 2230 and once for 2120.
INSTANTIATE_TEST_SUITE_P(Versions, FrameDispatcher, ::testing::Values(2230, 2120), VersionName);

}  // namespace
