// Overtonestep: pin table, offset table, status reports and the sleeping writer.
#include "Module.h"

#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

// Index of the "pch_add" row in the pin table; OnPinStatusChange fetches this pin to transmit its
// status, so it must follow the row order in GetPinProperties.
constexpr int32_t kPitchOutPin = 1;
// The number of rows GetPinProperties describes; HasAllPins compares the host's pin count against
// it.
constexpr int32_t kPinCount = 2;
constexpr int kHarmonicCount = 17;

// "harmonic" entries: 0 (the sub-octave) and the harmonics 1 to 16.
const char kHarmonicList[] = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

// log2(n) for n = 1 to 16, correctly rounded doubles; entry 0 is log2(1/2),
// the sub-octave.
constexpr double kLog2Harmonic[kHarmonicCount] = {
    -1.0,                 // 1/2
    0.0,                  // 1
    1.0,                  // 2
    1.584962500721156,    // 3
    2.0,                  // 4
    2.321928094887362,    // 5
    2.584962500721156,    // 6
    2.807354922057604,    // 7
    3.0,                  // 8
    3.169925001442312,    // 9
    3.321928094887362,    // 10
    3.4594316186372973,   // 11
    3.584962500721156,    // 12
    3.700439718141092,    // 13
    3.807354922057604,    // 14
    3.9068905956085187,   // 15
    4.0,                  // 16
};

// Octaves per sample unit: one octave is 1 V, 0.1 in sample units.
constexpr double kOctavesPerUnit = 10.0;

// The array sits in a struct so that the constexpr builder below can return it by value.
struct OffsetTable {
  float value[kHarmonicCount];
};

constexpr OffsetTable MakeOffsetTable() {
  OffsetTable table{};
  for (int n = 0; n < kHarmonicCount; ++n) {
    // Divides in double and narrows to float once, in the same order as the reference's Offset.
    // For example, n = 2 gives 1.0 / 10 = 0.1, rounded to 0.1f, which the static_assert checks.
    table.value[n] = static_cast<float>(kLog2Harmonic[n] / kOctavesPerUnit);
  }
  return table;
}

// Built at compile time, so the process loop only indexes a table and never calls a logarithm.
constexpr OffsetTable kOffsets = MakeOffsetTable();
static_assert(kOffsets.value[2] == 0.1f, "one octave up is 1 V");

// The offset of choice n; any choice outside the list gives no offset.
float OffsetOf(int16_t n) {
  // The host can post any int16_t, so -1, 17 or 32767 write 0.0f here instead of reading past the
  // 17 entries.
  if (n < 0 || n >= kHarmonicCount) return 0.0f;
  return kOffsets.value[n];
}

const TQModuleInfo kInfo = {
    "Overtonestep",
    "Oskavel:Overtonestep",
    "Overtonestep by the TQ module team\n"
    "Outputs a value to add to a pitch control voltage to get the selected harmonic.",
    true,
};

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  // The row order fixes the pin indices: harmonic is 0 and pch_add is 1. The rows hold member
  // addresses, so they are built on each call. Fields given kKeep are left as the caller had them.
  const TQPinRow rows[kPinCount] = {
      // variable       direction datatype    name        default extra          flags  reserved
      {&harmonic_index, DR_IN,    DT_ENUM,    "harmonic", "0",    kHarmonicList, kKeep, kKeep},
      {&out_pitch,      DR_OUT,   DT_FSAMPLE, "pch_add",  kKeep,  kKeep,         kKeep, kKeep},
  };
  // Any index outside the rows, such as 2 or -1, is refused.
  return TQFillPinProperties(rows, index, props);
}

bool Module::HasAllPins() const { return PinCount() >= kPinCount; }

void Module::Open() {
  TQModule_base::Open();
  if (!HasAllPins()) {
    // With a pin missing, the silent writer runs and last_harmonic is left alone.
    // OnPinStatusChange also returns early, so nothing is transmitted and no sleep is requested.
    SetProcessFunction(&Module::process_silence);
    return;
  }
  SetProcessFunction(&Module::process_write_offset);
  // Records the current choice so that the host's first status report finds it unchanged and
  // answers ST_ONE_OFF.
  last_harmonic = harmonic_index;
}

void Module::OnPinStatusChange(TQPin*) {
  if (!HasAllPins()) return;
  // A report on any pin lands here. An unchanged choice means the output is already written; a
  // changed one announces streaming until the new value has filled a block.
  const int32_t status = harmonic_index == last_harmonic ? ST_ONE_OFF : ST_STREAMING;
  getPin(kPitchOutPin)->TransmitStatusChange(SampleClock(), status);
  if (status == ST_ONE_OFF) {
    // Restarts the countdown at one block so that the sleeping writer must cover a full block
    // before it sleeps.
    static_count = BlockSize();
    SetProcessFunction(&Module::process_write_offset_then_sleep);
  } else {
    SetProcessFunction(&Module::process_write_offset);
  }
}

void TQ_CDECL Module::process_write_offset(int32_t start, int32_t count) {
  const int16_t harmonic = harmonic_index;
  const float offset = OffsetOf(harmonic);
  float* out = out_pitch + start;
  for (int32_t i = 0; i < count; ++i) out[i] = offset;
  last_harmonic = harmonic;
  // This runs on every call, including calls made from the sleeping writer, so each countdown
  // starts from a full block. In the tests, a 64-sample block cut into 16-sample calls never
  // sleeps, while an uncut 64-sample call does.
  static_count = BlockSize();
  SetProcessFunction(&Module::process_write_offset_then_sleep);
}

void TQ_CDECL Module::process_write_offset_then_sleep(int32_t start, int32_t count) {
  process_write_offset(start, count);
  CountDownToSleep(static_count, count);
}

void TQ_CDECL Module::process_silence(int32_t start, int32_t count) {
  // With fewer pins than described, out_pitch can still be null, and no buffer is touched.
  if (out_pitch == nullptr) return;
  float* out = out_pitch + start;
  for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
}
