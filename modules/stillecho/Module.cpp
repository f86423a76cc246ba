// Stillecho: description, pin table, open, reactions to pin changes and the delay line's life.
#include "Module.h"

#include <string.h>

#include <new>

#include "delay_math.h"
#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

// Pins 0 and 1, audio in and delay time, have no constants because the status handler has no case
// of its own for them.
constexpr int32_t kFeedbackPin = 2;
constexpr int32_t kDampingPin = 3;
constexpr int32_t kOutputPin = 4;
constexpr int32_t kTimeModePin = 5;
constexpr int32_t kActivePin = 6;
constexpr int32_t kMaxDelayPin = 7;
constexpr int32_t kPinCount = 8;

// "Max Delay(s)" entries: the longest delay of each line length at 48 kHz, in seconds.
const char kMaxDelayList[] = "10.920=0,5.460,2.730,1.360,0.680,0.340,0.170,0.085,0.020";

const TQModuleInfo kInfo = {
    "Stillecho",
    "Stillecho_2005",
    "Stillecho - a fixed delay and echo by the TQ module team, https://tq-modules.example\n"
    "Delay time in seconds, milliseconds or samples; the delay is fixed (no modulation).\n"
    "Fbk sets the amount of feedback (echo); Damping low-passes the feedback signal.\n"
    "Active switches the module on and off. The maximum delay time is selectable.\n"
    "Sample rates up to 384 kHz are supported.",
    false,  // sdk_version is written only for index 0
};

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, GuiModule, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

Module::~Module() { release_delay_line(); }

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  // Row order is the pin index, so Time Mode, Active and Max Delay(s) sit at 5, 6 and 7, matching
  // the constants the status handler switches on.
  const TQPinRow rows[kPinCount] = {
      // variable         direction     datatype    name            default  extra                       flags        reserved
      {&in_audio,         DR_IN,        DT_FSAMPLE, "Audio_In",     "0",     kKeep,                      IO_FLAG_200, kKeep},
      {&in_delay_time,    DR_IN,        DT_FSAMPLE, "Delay_Time",   "1.000", "2.73,0,2.73,0",            kKeep,       kKeep},
      {&in_feedback,      DR_IN,        DT_FSAMPLE, "Fbk +/-10",    "0.000", "10,-10,10,-10",            kKeep,       kKeep},
      {&in_damping,       DR_IN,        DT_FSAMPLE, "Damping 0-10", "0.0",   "10,0,10,0",                kKeep,       kKeep},
      {&out_delay,        DR_OUT,       DT_FSAMPLE, "Dly_Out",      kKeep,   kKeep,                      kKeep,       kKeep},
      {&time_mode,        DR_IN,        DT_ENUM,    "Time Mode",    "0",     "Time(s),Time(ms),Samples", kKeep,       kKeep},
      {&active,           DR_IN,        DT_ENUM,    "Active",       "1",     "OFF,ON",                   kKeep,       kKeep},
      {&max_delay_choice, DR_PARAMETER, DT_ENUM,    "Max Delay(s)", "2",     kMaxDelayList,              kKeep,       kKeep},
  };
  return TQFillPinProperties(rows, index, props);
}

void Module::Open() {
  TQModule_base::Open();
  release_delay_line();  // no line exists after open; pin reports size it
  // -1 differs from every enum index, so the first Max Delay report always sizes a line.
  allocated_max_delay = -1;
  block_size = BlockSize();
  sample_rate = SampleRate();
  // Both factors come from the sample rate read once at open, and a Time Mode report picks one of
  // them.
  seconds_factor = static_cast<float>(static_cast<double>(sample_rate) * 10.0);
  millis_factor = static_cast<float>(static_cast<double>(sample_rate) * 0.01);
  samples_per_unit = 0.0f;
  // Choice 2 matches the pin's default "2" until a report says otherwise.
  max_delay_choice = 2;
  feedback_streaming = 0;
  damping_streaming = 0;
  starved = false;
  // The output pin is taken only if the host provides it; Transmit does nothing without it.
  output_pin = PinCount() > kOutputPin ? getPin(kOutputPin) : nullptr;
}

void Module::Resume() {
  TQModule_base::Resume();
  // Resuming clears an existing line so old samples are not echoed; when inactive, no line exists.
  if (active != 0 && delay_line != nullptr) {
    memset(delay_line, 0, static_cast<size_t>(line_length) * sizeof(float));
  }
}

void Module::OnPinStatusChange(TQPin* pin) {
  switch (pin->getIndex()) {
    case kFeedbackPin:
      if (pin->getStatus() == ST_STREAMING) {
        // While the pin streams, the flag alone keeps selection away from the plain delay.
        feedback_value = 1.0f;
        feedback_streaming = 1;
      } else {
        feedback_value = pin->getValueFloat();
        feedback_streaming = 0;
      }
      break;
    case kDampingPin:
      if (pin->getStatus() == ST_STREAMING) {
        damping_streaming = 1;  // damping_value keeps its last static value
      } else {
        damping_value = pin->getValueFloat();
        damping_streaming = 0;
      }
      break;
    case kTimeModePin:
      // Only modes 0 to 2 change samples_per_unit; any other value keeps the previous one.
      if (time_mode == 0) samples_per_unit = seconds_factor;
      if (time_mode == 1) samples_per_unit = millis_factor;
      if (time_mode == 2) samples_per_unit = 10.0f;
      break;
    case kActivePin:
      OnActiveChange();
      break;
    case kMaxDelayPin:
      // A report of an unchanged choice keeps the line and the samples in it.
      if (max_delay_choice != allocated_max_delay) resize_delay_line();
      break;
    default:
      break;  // audio in, delay time and output: nothing of their own
  }
  // Every report, whichever pin it comes from, picks the process function again.
  SelectProcessFunction();
}

void Module::OnActiveChange() {
  if (active == 0) {
    release_delay_line();
    starved = false;
    SetProcessFunction(&Module::process_inactive);
    // Going inactive frees the line and reports the output one-off.
    Transmit(ST_ONE_OFF);
    static_count = block_size;
    return;
  }
  // Activation allocates only when no line exists, so a line already sized is kept.
  if (delay_line == nullptr) resize_delay_line();
  // Streaming is announced only once a line exists; otherwise SelectProcessFunction finds none and
  // calls GoSilent.
  if (delay_line != nullptr) {
    starved = false;
    Transmit(ST_STREAMING);
  }
  // Without a line the selection below leaves the module silent.
}

void Module::SelectProcessFunction() {
  if (active == 0) return;  // process_inactive stays installed
  // A delay function needs the line (sized on demand: a feedback or damping
  // report may come before the "Active" one) and every buffer.
  if ((delay_line == nullptr && !resize_delay_line()) || !HasAllBuffers()) {
    GoSilent();
    return;
  }
  // Leaving the silent state announces streaming once, since starved is cleared first.
  if (starved) {
    starved = false;
    Transmit(ST_STREAMING);
  }
  // Zero feedback gives the plain delay, zero damping the undamped feedback delay, and anything
  // else the damped one. A streaming pin always counts as non-zero.
  if (feedback_streaming == 0 && feedback_value == 0.0f) {
    SetProcessFunction(&Module::process_plain_delay);
  } else if (damping_streaming == 0 && damping_value == 0.0f) {
    SetProcessFunction(&Module::process_feedback_delay);
  } else {
    SetProcessFunction(&Module::process_damped_delay);
  }
}

void Module::GoSilent() {
  // Active, but without a line or buffers: silent and asleep as if inactive.
  if (starved) return;
  starved = true;
  SetProcessFunction(&Module::process_inactive);
  Transmit(ST_ONE_OFF);
  static_count = block_size;
}

bool Module::HasAllBuffers() const {
  return in_audio != nullptr && in_delay_time != nullptr && in_feedback != nullptr &&
         in_damping != nullptr && out_delay != nullptr;
}

void Module::Transmit(int32_t status) {
  if (output_pin != nullptr) output_pin->TransmitStatusChange(SampleClock(), status);
}

bool Module::resize_delay_line() {
  release_delay_line();
  // The choice is recorded before allocating, so it is set even when allocation fails.
  allocated_max_delay = max_delay_choice;
  const int32_t length = stillecho::LineLength(max_delay_choice, sample_rate);
  // The trailing () zero-fills the samples, so a new line starts silent.
  float* line = new (std::nothrow) float[static_cast<size_t>(length)]();
  if (line == nullptr) return false;
  delay_line = line;
  line_length = length;
  line_mask = length - 1;
  // Every new line starts writing at element 0.
  write_pos = 0;
  return true;
}

void Module::release_delay_line() {
  // delete[] of null does nothing, so the destructor, open and resize can call this whether or not
  // a line exists.
  delete[] delay_line;
  delay_line = nullptr;
  line_length = 0;
  line_mask = 0;
}
