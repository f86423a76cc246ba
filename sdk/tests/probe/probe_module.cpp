// The frame probe: pin tables, reports of every frame call, and the actions tests ask for.
#include "probe_module.h"

#include <stdlib.h>
#include <string.h>

#include <xmmintrin.h>

#include "tq_entry.h"
#include "../vtable_slot.h"

using namespace probe;

namespace {

const TQModuleInfo kInfo = {
    "Frame Probe",
    "FrameProbe",
    "A test module that reports what the frame calls.",
    true,
};

// The record of the most recently made instance, for the "other instance" fault.
void* g_last_record = nullptr;

// One pin description. member indexes the variable array in GetPinProperties and ProbePin; kNone
// gives a pin with no module variable.
struct Row {
  int32_t member;  // Member, or -1 for none
  int32_t direction;
  int32_t datatype;
  const char* name;
  const char* extra;
  int32_t flags;
};

constexpr int32_t kNone = -1;
constexpr int32_t kUi = IO_UI_COMMUNICATION;

// One table per Table code, in that order.
const Row kTypes[] = {
    // member        direction     datatype    name     extra    flags
    {kMemberInA,     DR_IN,        DT_FSAMPLE, "In A",  nullptr, 0},
    {kNone,          DR_IN,        DT_FSAMPLE, "In B",  nullptr, 0},
    {kMemberOut,     DR_OUT,       DT_FSAMPLE, "Out",   nullptr, 0},
    {kNone,          DR_IN,        DT_ENUM,    "Enum",  "A,B,C", 0},
    {kNone,          DR_IN,        DT_BOOL,    "Bool",  nullptr, 0},
    {kNone,          DR_IN,        DT_FLOAT,   "Float", nullptr, 0},
    {kNone,          DR_IN,        DT_INT,     "Int",   nullptr, 0},
    {kNone,          DR_IN,        DT_TEXT,    "Text",  nullptr, 0},
    {kNone,          DR_IN,        3,          "Type3", nullptr, 0},
    {kMemberMode,    DR_IN,        DT_ENUM,    "Mode",  "A,B,C", 0},
    {kMemberLevel,   DR_PARAMETER, DT_FLOAT,   "Level", nullptr, 0},
};
// Four inputs, each bound to a module member; Mode here has only two choices.
const Row kFour[] = {
    {kMemberInA,     DR_IN,        DT_FSAMPLE, "In A",  nullptr, 0},
    {kMemberMode,    DR_IN,        DT_ENUM,    "Mode",  "A,B",   0},
    {kMemberLevel,   DR_IN,        DT_FLOAT,   "Level", nullptr, 0},
    {kMemberFlag,    DR_IN,        DT_BOOL,    "Flag",  nullptr, 0},
};
// Only the last pin carries IO_DUPLICATE_LAST.
const Row kDuplicate[] = {
    {kMemberInA,     DR_IN,        DT_FSAMPLE, "In A",  nullptr, 0},
    {kMemberLevel,   DR_IN,        DT_FLOAT,   "Level", nullptr, IO_DUPLICATE_LAST},
};
// The UI-communication pin sits between the audio input and the enum pin.
const Row kUiMiddle[] = {
    {kMemberInA,     DR_IN,        DT_FSAMPLE, "In A",  nullptr, 0},
    {kMemberLevel,   DR_IN,        DT_FLOAT,   "Ui",    nullptr, kUi},
    {kMemberMode,    DR_IN,        DT_ENUM,    "Mode",  "A,B",   0},
    {kMemberOut,     DR_OUT,       DT_FSAMPLE, "Out",   nullptr, 0},
};
// Same layout as kUiMiddle, with IO_UI_DUAL added to the UI pin.
const Row kUiDual[] = {
    {kMemberInA,     DR_IN,        DT_FSAMPLE, "In A",  nullptr, 0},
    {kMemberLevel,   DR_IN,        DT_FLOAT,   "Ui",    nullptr, kUi | IO_UI_DUAL},
    {kMemberMode,    DR_IN,        DT_ENUM,    "Mode",  "A,B",   0},
    {kMemberOut,     DR_OUT,       DT_FSAMPLE, "Out",   nullptr, 0},
};
// The UI pin is also the last pin and carries IO_DUPLICATE_LAST.
const Row kUiLastDuplicate[] = {
    {kMemberInA,     DR_IN,        DT_FSAMPLE, "In A",  nullptr, 0},
    {kMemberMode,    DR_IN,        DT_ENUM,    "Ui",    "A,B",   kUi | IO_DUPLICATE_LAST},
};
// Each pin mixes IO_PATCH_STORE with different flags (none, IO_PRIVATE, UI), next to a plain pin
// without it.
const Row kPatchStore[] = {
    {kMemberInA,     DR_IN,        DT_FSAMPLE, "In A",    nullptr, 0},
    {kMemberOut,     DR_OUT,       DT_FSAMPLE, "Out",     nullptr, IO_PATCH_STORE},
    {kMemberLevel,   DR_IN,        DT_FLOAT,   "Private", nullptr, IO_PATCH_STORE | IO_PRIVATE},
    {kMemberMode,    DR_IN,        DT_ENUM,    "Ui",      "A,B",   IO_PATCH_STORE | kUi},
    {kMemberFlag,    DR_IN,        DT_BOOL,    "Plain",   nullptr, 0},
};
const Row kBadPatchStore[] = {
    {kMemberInA,     DR_IN,        DT_FSAMPLE, "In A",   nullptr, 0},
    {kMemberLevel,   DR_IN,        DT_FLOAT,   "Stored", nullptr, IO_PATCH_STORE},
};

struct TableRef {
  const Row* rows;
  int32_t count;
};

// Takes the row count from the array type, so a table's count cannot drift from its rows.
template <int N>
constexpr TableRef Ref(const Row (&rows)[N]) {
  return {rows, N};
}

// Indexed by m_table. OnNotify accepts values up to kTableNone, so kTableNone must not exceed the
// last index. The empty last entry has count 0, so GetPinProperties rejects every index and never
// reads its rows.
const TableRef kTables[] = {
    Ref(kTypes),  Ref(kFour),        Ref(kDuplicate),     Ref(kUiMiddle),    Ref(kUiDual),
    Ref(kUiLastDuplicate), Ref(kPatchStore), Ref(kBadPatchStore), {nullptr, 0},
};

// Heap allocations that the compiler cannot drop: the block's address passes
// through a volatile variable.
void Allocate(int32_t count) {
  // Does nothing for a count of zero or less. Each 16-byte block is freed at once, so memory use
  // is unchanged while the allocator still runs count times.
  for (int32_t k = 0; k < count; ++k) {
    void* volatile block = malloc(16);
    free(block);
  }
}

}  // namespace

TQ_DEFINE_ENTRY_POINTS(FrameProbe, TQNoGui, kInfo)

ProbeBase::ProbeBase(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context), m_callback(host_callback) {}

void ProbeBase::Log(int32_t code, int32_t index, int32_t value, intptr_t ptr, float opt) {
  CallHost(kLogOpcode + code, index, value, reinterpret_cast<void*>(ptr), opt);
}

// The base version logs 1 in value and FrameProbe's override logs 2, so a test can tell which body
// a delayed call reached.
void TQ_CDECL ProbeBase::virtual_mark() { Log(kVirtualDelayed, 0, 1, reinterpret_cast<intptr_t>(this)); }

// Saves the previously made instance's record before replacing it, which gives
// process_other_instance a record that belongs to another instance.
FrameProbe::FrameProbe(TQHostCallback host_callback, int32_t host_context)
    : ProbeBase(host_callback, host_context), m_previous_record(g_last_record) {
  g_last_record = Record();
}

FrameProbe::~FrameProbe() {
  // Clears the global only if it still names this instance, so destroying an older instance leaves
  // a newer one's record in place.
  if (g_last_record == Record()) g_last_record = nullptr;
  Log(kDestructor);
}

// Reads the pin's variable by datatype: 16-bit for enum, 8-bit for bool, float as is, int
// converted. Other types, or no variable, report 0. The allocation count is the one set by
// kActAllocateOnPinChange.
void FrameProbe::OnPinStatusChange(TQPin* pin) {
  float value = 0.0f;
  const void* v = pin->getVariable();
  if (v != nullptr) {
    switch (pin->getDatatype()) {
      case DT_ENUM: value = *static_cast<const int16_t*>(v); break;
      case DT_BOOL: value = *static_cast<const uint8_t*>(v); break;
      case DT_FLOAT: value = *static_cast<const float*>(v); break;
      case DT_INT: value = static_cast<float>(*static_cast<const int32_t*>(v)); break;
      default: break;
    }
  }
  Log(kOnPinStatusChange, pin->getIndex(), pin->getStatus(), 0, value);
  Allocate(m_pin_change_allocations);
}

void FrameProbe::Open() {
  // The base Open runs first, so the logged block size and sample rate are the values after it;
  // process_scale then becomes the process function.
  TQModule_base::Open();
  Log(kOpen, 0, BlockSize(), 0, SampleRate());
  SetProcessFunction(&FrameProbe::process_scale);
}

void FrameProbe::Close() { Log(kClose); }

void FrameProbe::SetSampleRate(float rate) {
  // The base setter runs before the report in both setters.
  TQModule_base::SetSampleRate(rate);
  Log(kSetSampleRate, 0, 0, 0, rate);
}

void FrameProbe::SetBlockSize(int32_t size) {
  TQModule_base::SetBlockSize(size);
  Log(kSetBlockSize, 0, size);
}

bool FrameProbe::GetPinProperties(int32_t index, TQPinProperties* props) {
  // Every request is logged, including out-of-range ones, which return false.
  Log(kGetPinProperties, index);
  const TableRef& table = kTables[m_table];
  if (index < 0 || index >= table.count) return false;
  const Row& row = table.rows[index];
  // The order here fixes the Member codes: for example, a row with kMemberLevel gets &m_level,
  // element 3.
  void* const members[] = {&in_a, &out, &m_mode, &m_level, &m_flag};
  props->variable_ptr = row.member >= 0 ? members[row.member] : nullptr;
  props->direction = row.direction;
  props->datatype = row.datatype;
  props->name = row.name;
  // Every pin gets the default "0".
  props->default_value = "0";
  props->datatype_extra = row.extra;
  props->flags = row.flags;
  return true;
}

void FrameProbe::Resume() { Log(kResume); }

#if TQ_SDK_VERSION >= 2230
// Exists only in builds for version 2230 and later.
void FrameProbe::ResumeWithIndex(int32_t index) { Log(kResumeWithIndex, index); }
#endif

void FrameProbe::OnEventData(unsigned time_stamp, int32_t data, int16_t extra) {
  // extra is logged as the index and the time stamp as the pointer; the event's data then selects
  // the action, and extra is its argument.
  Log(kOnEventData, extra, data, static_cast<intptr_t>(time_stamp));
  Act(data, extra);
}

void FrameProbe::OnNotify(int32_t value, int32_t index, void* ptr) {
  Log(kOnNotify, index, value, reinterpret_cast<intptr_t>(ptr));
  // Out-of-range table values are ignored. For kRunAction, ptr carries the action's argument as an
  // integer, matching the cast in RunAction of probe_host.h.
  if (index == kSelectTable && value >= 0 && value <= kTableNone) m_table = value;
  if (index == kRunAction) Act(value, static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr)));
}

void TQ_CDECL FrameProbe::virtual_mark() { Log(kVirtualDelayed, 0, 2, reinterpret_cast<intptr_t>(this)); }

void TQ_CDECL FrameProbe::delayed_mark() {
  // Logs the clock at the moment the call runs, so a test can compare it with the clock it was
  // scheduled for.
  Log(kDelayed, 0, static_cast<int32_t>(SampleClock()), reinterpret_cast<intptr_t>(this));
}

void FrameProbe::Act(int32_t action, int32_t extra) {
  // One clock reading serves every case, so offsets such as now + extra and now - 1 are relative
  // to the same sample.
  const unsigned now = SampleClock();
  switch (action) {
    case kActProbePin: ProbePin(extra); break;
    // Uses getPin's answer without a check, so extra must name an existing pin.
    case kActReadSample: Log(kSample, extra, 0, 0, getPin(extra)->getValueFloat()); break;
    case kActSelectProcess: SelectProcess(extra); break;
    case kActSelectTwice: SelectProcess(extra); SelectProcess(extra); break;
    // Schedules the call extra samples ahead; an extra of 0 asks for the current clock.
    case kActRunDelayed: RunDelayed(now + extra, &FrameProbe::delayed_mark); break;
    case kActRunDelayedVirtual: RunDelayed(now + extra, &ProbeBase::virtual_mark); break;
    case kActPostVirtualByOffset: {
      // The virtual-table form {1 + offset, adjustment} that a caller other
      // than RunDelayed may put into the event.
      void (TQ_CDECL ProbeBase::*f)() = &ProbeBase::virtual_mark;
      intptr_t words[2];
      // Copies two intptr_t words out of the member pointer, which relies on that pointer being
      // exactly that size; only the first word goes into the event.
      memcpy(words, &f, sizeof words);
      AddEvent(now + extra, EV_RUN_FUNCTION, 0, 0, words[0]);
      break;
    }
    case kActReportAddress:
      // Reports the code address behind the delayed function, for comparison with what the host
      // receives.
      Log(kAddress, 0, 0, CodeAddressOf(static_cast<DelayedFunction>(&FrameProbe::delayed_mark)));
      break;
    // kActLog has no case in Act, so when this past-dated event arrives it produces only the
    // kOnEventData report.
    case kActAddEventPast: AddEvent(now - 1, EV_DATA, kActLog, 0, 0); break;
    // Sends value 5 on pin 0 at a clock already one sample past.
    case kActTransmitValuePast: getPin(0)->TransmitValue(now - 1, 5); break;
    // The value is discarded; only the read itself matters.
    case kActReadNonAudio: getPin(extra)->getValueFloat(); break;
    case kActTransmitStatus:
    case kActSetClockStatus: {
      TQPin* pin = getPin(extra);
      if (pin == nullptr) break;
      // A missing pin is skipped. Otherwise the status goes out at the current clock, and the
      // status the pin reports afterwards is logged.
      pin->TransmitStatusChange(now, action == kActTransmitStatus ? ST_STREAMING : ST_ONE_OFF);
      Log(kPinStatus, extra, pin->getStatus());
      break;
    }
    case kActAddDataEvent: AddEvent(now + extra, EV_DATA, kActLog, kPostedExtra, 0); break;
    // ORs bits into MXCSR outside of processing, leaving the other bits unchanged.
    case kActChangeMxcsr: _mm_setcsr(_mm_getcsr() | 0x6000u); break;
    case kActForeignRecord: CallWithCopiedRecord(); break;
    case kActReportSlots: ReportSlots(); break;
    case kActAllocate: Allocate(extra); break;
    case kActAllocateOnPinChange: m_pin_change_allocations = extra; break;
    case kActWriteOutput:
      // Writes the first output sample outside of processing, when a buffer is set.
      if (out != nullptr) out[0] = 99.0f;
      break;
    default: break;
  }
}

void FrameProbe::SelectProcess(int32_t which) {
  // Unknown codes leave the current process function in place.
  switch (which) {
    case kProcNothing: SetProcessFunction(&TQModule_base::process_nothing); break;
    case kProcScale: SetProcessFunction(&FrameProbe::process_scale); break;
    case kProcSleep: SetProcessFunction(&FrameProbe::process_sleep); break;
    case kProcWriteAfter: SetProcessFunction(&FrameProbe::process_write_after); break;
    case kProcWriteBefore: SetProcessFunction(&FrameProbe::process_write_before); break;
    case kProcWriteInput: SetProcessFunction(&FrameProbe::process_write_input); break;
    case kProcMxcsr: SetProcessFunction(&FrameProbe::process_mxcsr); break;
    case kProcX87: SetProcessFunction(&FrameProbe::process_x87); break;
    case kProcForeignRecord: SetProcessFunction(&FrameProbe::process_foreign_record); break;
    case kProcOtherInstance: SetProcessFunction(&FrameProbe::process_other_instance); break;
    case kProcVirtual: SetProcessFunction(&FrameProbe::process_virtual); break;
    case kProcAllocate: SetProcessFunction(&FrameProbe::process_allocate); break;
    default: break;
  }
}

// A missing pin is reported with -100 in the value field. Otherwise kind is kNoVariable,
// kOwnStorage, or kModuleMember + m for member m; for example, a variable at &m_mode gives
// kModuleMember + 2. Sample pins also report their buffer address before kProbePin, and the pin's
// status follows.
void FrameProbe::ProbePin(int32_t index) {
  TQPin* pin = getPin(index);
  if (pin == nullptr) {
    Log(kProbePin, index, -100);
    return;
  }
  const void* v = pin->getVariable();
  const void* const members[] = {&in_a, &out, &m_mode, &m_level, &m_flag};
  int32_t kind = v == nullptr ? kNoVariable : kOwnStorage;
  for (int32_t m = 0; m < 5; ++m) {
    if (v == members[m]) kind = kModuleMember + m;
  }
  float value = 0.0f;
  if (v != nullptr) {
    switch (pin->getDatatype()) {
      case DT_ENUM: value = *static_cast<const int16_t*>(v); break;
      case DT_BOOL: value = *static_cast<const uint8_t*>(v); break;
      case DT_FLOAT: value = *static_cast<const float*>(v); break;
      case DT_INT: value = static_cast<float>(*static_cast<const int32_t*>(v)); break;
      case DT_FSAMPLE:
        Log(kPinBuffer, index, 0, reinterpret_cast<intptr_t>(*static_cast<float* const*>(v)));
        break;
      default: break;
    }
  }
  Log(kProbePin, index, pin->getDatatype(), kind, value);
  Log(kPinStatus, index, pin->getStatus());
}

void FrameProbe::ReportSlots() {
  // Numbered as the host application lists them; the destructor takes the
  // first two entries of this compiler's virtual table.
  Log(kSlot, 1, VirtualSlotOf(&TQModule_base::OnPinStatusChange));
  // Each report puts the host's slot number in index and the table entry in value; builds before
  // 2230 skip 15, going from 14 to 16.
  Log(kSlot, 2, VirtualSlotOf(&TQModule_base::HandleEvent));
  Log(kSlot, 3, VirtualSlotOf(&TQModule_base::Dispatcher));
  Log(kSlot, 4, VirtualSlotOf(&TQModule_base::Open));
  Log(kSlot, 5, VirtualSlotOf(&TQModule_base::Close));
  Log(kSlot, 6, VirtualSlotOf(&TQModule_base::Reserved6));
  Log(kSlot, 7, VirtualSlotOf(&TQModule_base::SetSampleRate));
  Log(kSlot, 8, VirtualSlotOf(&TQModule_base::SetBlockSize));
  Log(kSlot, 9, VirtualSlotOf(&TQModule_base::SampleRate));
  Log(kSlot, 10, VirtualSlotOf(&TQModule_base::BlockSize));
  Log(kSlot, 11, VirtualSlotOf(&TQModule_base::GetPinProperties));
  Log(kSlot, 12, VirtualSlotOf(&TQModule_base::Reserved12));
  Log(kSlot, 13, VirtualSlotOf(&TQModule_base::Reserved13));
  Log(kSlot, 14, VirtualSlotOf(&TQModule_base::Resume));
#if TQ_SDK_VERSION >= 2230
  Log(kSlot, 15, VirtualSlotOf(&TQModule_base::ResumeWithIndex));
#endif
  Log(kSlot, 16, VirtualSlotOf(&TQModule_base::OnEventData));
  Log(kSlot, 17, VirtualSlotOf(&TQModule_base::OnNotify));
}

// Byte-copies the record onto the stack and hands its address to the host callback; the answer is
// discarded.
void FrameProbe::CallWithCopiedRecord() {
  TQModuleRecord copy;
  memcpy(&copy, Record(), sizeof copy);
  if (m_callback != nullptr) m_callback(&copy, HC_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
}

void TQ_CDECL FrameProbe::process_scale(int32_t start, int32_t count) {
  // Logs the sample clock and the host's buffer-start clock (passed as a float), then this.
  // Processing is skipped if either buffer is unset; otherwise out[i] = in_a[i] * gain + offset
  // for i in [start, start + count).
  Log(kProcess, start, count, static_cast<intptr_t>(SampleClock()),
      static_cast<float>(CallHost(HC_GET_BUFFER_START_CLOCK, 0)));
  Log(kThis, 0, 0, reinterpret_cast<intptr_t>(this));
  if (in_a == nullptr || out == nullptr) return;
  const float gain = m_gain;
  const float offset = m_offset;
  for (int32_t i = start; i < start + count; ++i) out[i] = in_a[i] * gain + offset;
}

void TQ_CDECL FrameProbe::process_sleep(int32_t start, int32_t count) {
  process_scale(start, count);
  // Asks the host to sleep after the block has been written.
  CallHost(HC_SLEEP);
}

void TQ_CDECL FrameProbe::process_write_after(int32_t start, int32_t count) {
  process_scale(start, count);
  if (out != nullptr) out[start + count] = 99.0f;
}

void TQ_CDECL FrameProbe::process_write_before(int32_t start, int32_t count) {
  process_scale(start, count);
  if (out != nullptr) out[start - 1] = 99.0f;
}

void TQ_CDECL FrameProbe::process_write_input(int32_t start, int32_t count) {
  process_scale(start, count);
  if (in_a != nullptr) in_a[start] = 99.0f;
}

void TQ_CDECL FrameProbe::process_mxcsr(int32_t start, int32_t count) {
  process_scale(start, count);
  _mm_setcsr(_mm_getcsr() | 0x8000u);  // flush-to-zero
}

void TQ_CDECL FrameProbe::process_x87(int32_t start, int32_t count) {
  process_scale(start, count);
  // XOR toggles both bits, so running this twice restores the original control word.
  uint16_t cw = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  cw = static_cast<uint16_t>(cw ^ 0x0300u);  // another precision
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

void TQ_CDECL FrameProbe::process_foreign_record(int32_t start, int32_t count) {
  process_scale(start, count);
  CallWithCopiedRecord();
}

void TQ_CDECL FrameProbe::process_other_instance(int32_t start, int32_t count) {
  process_scale(start, count);
  // Calls the host with the record of the instance made before this one; skipped when there is
  // none or no callback.
  if (m_callback != nullptr && m_previous_record != nullptr) {
    m_callback(m_previous_record, HC_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
  }
}

void TQ_CDECL FrameProbe::process_virtual(int32_t start, int32_t count) {
  // Unlike process_scale, logs no buffer-start clock and no kThis; the output is three times the
  // input, so 0.5 in gives 1.5 out.
  Log(kProcess, start, count, static_cast<intptr_t>(SampleClock()));
  if (in_a == nullptr || out == nullptr) return;
  for (int32_t i = start; i < start + count; ++i) out[i] = in_a[i] * 3.0f;
}

void TQ_CDECL FrameProbe::process_allocate(int32_t start, int32_t count) {
  process_scale(start, count);
  // One 16-byte allocation and free per process call.
  Allocate(1);
}
