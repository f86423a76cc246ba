// Builds with assertions stop with the frame's fixed texts when a module or host breaks a precondition.
#include <gtest/gtest.h>

#include "probe/probe_host.h"

#if !defined(_WIN32) && !defined(NDEBUG)

namespace {

using namespace probe;

// The assertion text as a regular expression matching it literally.
std::string Literal(const std::string& text) {
  // Escapes each character the death test's regular expression treats specially, so
  // "(((TQPinProperties*)ptr)" becomes "\(\(\(TQPinProperties\*\)ptr\)", while '-' and '>' pass
  // unchanged.
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Each death test's body runs in a child process that must stop with the quoted assertion text,
// once per frame version.
class FrameDeath : public ProbeTest {
 protected:
  // Opens a probe and lets it perform `action` from an event at clock 10.
  void ActInEvent(int32_t table, int32_t action, int32_t extra) {
    auto p = Make(table);
    PostAction(*p, 10, action, extra);
    // The action runs only when this 32-sample block reaches the posted event.
    p->process_block(32);
  }
};

TEST_P(FrameDeath, EventScheduledInThePast) {
  EXPECT_DEATH(ActInEvent(kTableTypes, kActAddEventPast, 0), Literal("p_time_stamp >= SampleClock()"));
}

TEST_P(FrameDeath, ValueTransmittedForThePast) {
  EXPECT_DEATH(ActInEvent(kTableTypes, kActTransmitValuePast, 0),
               Literal("sampleclock >= m_module->SampleClock()"));
}

TEST_P(FrameDeath, NonAudioPinReadAsAudio) {
  EXPECT_DEATH(ActInEvent(kTableTypes, kActReadNonAudio, 5), Literal("m_datatype == DT_FSAMPLE"));
}

// Make's false leaves the module unopened, so no pin list exists when the action asks for one.
TEST_P(FrameDeath, PinAskedForBeforeOpen) {
  EXPECT_DEATH(
      {
        auto p = Make(kTableTypes, {}, false);
        RunAction(*p, kActProbePin, 0);
      },
      Literal("m_pins != 0"));
}

// The event goes straight to the event function stamped 5 samples ahead of the clock, bypassing
// any host queue.
TEST_P(FrameDeath, EventDeliveredAtAnotherClock) {
  EXPECT_DEATH(
      {
        auto p = Make(kTableTypes);
        auto* rec = static_cast<TQModuleRecord*>(p->record());
        TQEvent e{};
        e.time_stamp = p->clock() + 5;
        e.event_type = EV_DATA;
        rec->event_function(rec->object, &e);
      },
      Literal("e->time_stamp == SampleClock()"));
}

// Pin 1 of kTableBadPatchStore carries IO_PATCH_STORE while public, not DR_OUT and without
// IO_UI_COMMUNICATION, so none of the rule's three exceptions applies.
TEST_P(FrameDeath, PatchStoredPublicInput) {
  const char* rule =
      "(((TQPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((TQPinProperties*)ptr)->flags & "
      "IO_PRIVATE) != 0 || ((TQPinProperties*)ptr)->direction == DR_OUT || ( ( "
      "(TQPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0";
  EXPECT_DEATH(
      {
        auto p = Make(kTableBadPatchStore, {}, false);
        TQPinProperties props{};
        p->dispatch(MOD_GET_PIN_PROPERTIES, 1, 0, &props);
      },
      Literal(rule));
}

INSTANTIATE_TEST_SUITE_P(Versions, FrameDeath, ::testing::Values(2230, 2120), VersionName);

}  // namespace

#endif
