// Frame version 2120 as Tonebiquad carries it, next to Quicksum's version 2230.
#include <gtest/gtest.h>

#include <cstring>

#include "tonebiquad_fixture.h"
#include "tqtest/paths.h"

namespace {

using namespace tonebiquad_test;

class TonebiquadFrameVersion : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    std::string error;
    newer = tqhostlib::Library::Load(tqtest::ModulePath("quicksum"), &error);
    ASSERT_NE(newer, nullptr) << error;
  }
  std::unique_ptr<tqhostlib::Library> newer;  // a version 2230 deliverable
};

TEST_F(TonebiquadFrameVersion, ReportsItsVersion) {
  EXPECT_EQ(library->info().sdk_version, 2120);
  EXPECT_EQ(newer->info().sdk_version, 2230);
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  library->get_module_properties()(7, &props);
  EXPECT_EQ(props.sdk_version, 2120);
}

TEST_F(TonebiquadFrameVersion, AnswersNoProcessReference) {
  auto old_instance = Open();
  auto new_instance = tqhostlib::Instance::Create(*newer);
  ASSERT_NE(new_instance, nullptr);
  new_instance->open();

  EXPECT_EQ(old_instance->dispatch(MOD_GET_PROCESS_REF), 0);

  const intptr_t answer = new_instance->dispatch(MOD_GET_PROCESS_REF);
  ASSERT_NE(answer, 0);
  const auto* ref = reinterpret_cast<const TQProcessRef*>(answer);
  EXPECT_EQ(ref->count, 1);
  EXPECT_EQ(ref->abi_tag, 1002);
  EXPECT_EQ(ref->ref_size, static_cast<int32_t>(2 * sizeof(void*)));
  // The stored reference begins with the address the record's process_function holds.
  const auto* record = static_cast<const TQModuleRecord*>(new_instance->record());
  uintptr_t first_word;
  std::memcpy(&first_word, ref->ref_address, sizeof first_word);
  EXPECT_EQ(first_word, reinterpret_cast<uintptr_t>(record->process_function));
  EXPECT_TRUE(old_instance->violations().empty());
  EXPECT_TRUE(new_instance->violations().empty());
}

// MOD_RESUME carries an index that only version 2230 hands on; in 2120 it
// reaches Resume alone, which Tonebiquad leaves as it is: the answer is 0 and
// the filter goes on as if nothing happened.
TEST_F(TonebiquadFrameVersion, ResumeWithAnIndexLeavesTheFilterRunning) {
  auto instance = Open(32);
  Biquad ref;
  const Coeffs k = TableCoefficients(1, 3675.0f, 0.5f, 44100.0f);
  uint32_t seed = 5u;
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(instance->dispatch(MOD_RESUME, round == 0 ? 0 : 3 * round), 0);
    for (int i = 0; i < 32; ++i) instance->buffer(kSignal)[i] = Noise(seed);
    instance->process_block(32);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(instance->buffer(kOutput)[i], ref.Step(k, instance->buffer(kSignal)[i]));
  }
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(TonebiquadFrameVersion, RefusesOtherOpcodes) {
  auto instance = Open();
  for (int opcode : {4, 5, 7, 9, 10, 11, 14, 99, -1}) {
    EXPECT_EQ(instance->dispatch(opcode, 1, 1, nullptr, 1.0f), 0) << opcode;
  }
  EXPECT_EQ(instance->dispatch(MOD_NOTIFY, 1, 2, nullptr), 0);
  instance->process_block(16);
  EXPECT_TRUE(instance->violations().empty());
}

}  // namespace
