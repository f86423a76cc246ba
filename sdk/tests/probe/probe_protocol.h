// What the frame probe module reports to its host and which commands it takes: shared by the probe and its tests.
#pragma once

#include <stdint.h>

namespace probe {

// Every report is a host call with opcode kLogOpcode + a Log code; the
// arguments travel in index, value, ptr and opt as listed per code. The host
// library records every call, so tests read the reports from `calls`.
constexpr int32_t kLogOpcode = 0x1000;

enum Log : int32_t {
  kDestructor = 0,         // -
  kOnPinStatusChange = 1,  // index: pin; value: status seen; opt: pin value (non-audio)
  kOpen = 4,               // opt: SampleRate(); value: BlockSize()
  kClose = 5,              // -
  kSetSampleRate = 7,      // opt: rate
  kSetBlockSize = 8,       // value: size
  kGetPinProperties = 11,  // index: description number
  kResume = 14,            // -
  kResumeWithIndex = 15,   // index
  kOnEventData = 16,       // ptr: time stamp; value: data; index: extra
  kOnNotify = 17,          // value, index, ptr as received
  kProcess = 30,           // index: start; value: count; ptr: SampleClock(); opt: buffer start clock
  kThis = 31,              // ptr: `this` inside the process function
  kDelayed = 32,           // ptr: `this`; value: SampleClock()
  kVirtualDelayed = 33,    // ptr: `this`; value: which override ran (1 base, 2 derived)
  kProbePin = 40,          // index: pin; value: data type (-100: no such pin); ptr: VariableKind; opt: value
  kPinStatus = 41,         // index: pin; value: getStatus()
  kPinBuffer = 42,         // index: pin; ptr: buffer address held for a DT_FSAMPLE pin
  kSample = 43,            // index: pin; opt: getValueFloat()
  kAddress = 44,           // ptr: code address of delayed_mark
  kSlot = 45,              // index: position in the listed slot order; value: virtual-table slot
};

// Where a pin's value lives, as the probe sees it.
enum VariableKind : int32_t {
  kNoVariable = 0,
  kOwnStorage = 1,      // inside the TQPin
  kModuleMember = 100,  // 100 + member number (Member below)
};

// The probe's pin variables, numbered for kModuleMember.
enum Member : int32_t { kMemberInA = 0, kMemberOut = 1, kMemberMode = 2, kMemberLevel = 3, kMemberFlag = 4 };

// MOD_NOTIFY with index kSelectTable selects the pin table `value` (before open);
// with index kRunAction it performs action `value` with extra = (int)ptr.
constexpr int32_t kSelectTable = -12345;
constexpr int32_t kRunAction = -23456;

enum Table : int32_t {
  kTableTypes = 0,           // one pin of every data type; pins 0 (in), 1 (in, frame buffer), 2 (out) audio
  kTableFour = 1,            // four described pins with module variables
  kTableDuplicate = 2,       // A, B with IO_DUPLICATE_LAST
  kTableUiMiddle = 3,        // A, UI-communication pin, B, C
  kTableUiDual = 4,          // as kTableUiMiddle with IO_UI_DUAL on the middle pin
  kTableUiLastDuplicate = 5, // A, UI-communication pin with IO_DUPLICATE_LAST
  kTablePatchStore = 6,      // patch-stored pins that keep the rule
  kTableBadPatchStore = 7,   // a patch-stored public input: breaks the rule
  kTableNone = 8,            // no descriptions
};

// EV_DATA int_parm1 (or kRunAction's value): what the probe does after logging
// the event. `extra` is the low 16 bits of int_parm2.
enum Action : int32_t {
  kActLog = 0,
  kActProbePin = 1,            // extra: pin -> kProbePin, kPinStatus, kPinBuffer
  kActReadSample = 2,          // extra: pin -> kSample
  kActSelectProcess = 3,       // extra: Process
  kActSelectTwice = 4,         // extra: Process, selected twice
  kActRunDelayed = 5,          // RunDelayed(SampleClock() + extra, delayed_mark)
  kActRunDelayedVirtual = 6,   // RunDelayed(SampleClock() + extra, virtual_mark)
  kActPostVirtualByOffset = 7, // AddEvent(EV_RUN_FUNCTION) with the virtual-table form of virtual_mark
  kActReportAddress = 8,       // -> kAddress
  kActAddEventPast = 9,        // AddEvent one sample before the clock (a module fault)
  kActTransmitValuePast = 10,  // TransmitValue one sample before the clock (a module fault)
  kActReadNonAudio = 11,       // extra: pin; getValueFloat on it
  kActTransmitStatus = 12,     // extra: pin; TransmitStatusChange(SampleClock(), ST_STREAMING), then kPinStatus
  kActAddDataEvent = 13,       // AddEvent(SampleClock() + extra, EV_DATA, kActLog, kPostedExtra)
  kActChangeMxcsr = 14,        // leaves the SSE rounding mode changed
  kActForeignRecord = 15,      // calls the host with a copy of its record
  kActReportSlots = 16,        // -> kSlot for every listed virtual operation
  kActSetClockStatus = 17,     // extra: pin; TransmitStatusChange(SampleClock(), ST_ONE_OFF)
  kActAllocate = 18,           // extra: makes that many heap allocations now
  kActAllocateOnPinChange = 19,// extra: makes that many heap allocations in every later OnPinStatusChange
  kActWriteOutput = 20,        // writes element 0 of the output buffer now
};

constexpr int32_t kPostedExtra = 0x4242;

// Process functions the probe can select.
enum Process : int32_t {
  kProcNothing = 0,       // the frame's do-nothing function
  kProcScale = 1,         // out = in_a * 2 + 0.25 (selected at open)
  kProcSleep = 2,         // as kProcScale, then HC_SLEEP
  kProcWriteAfter = 3,    // also writes the output element after the stretch
  kProcWriteBefore = 4,   // also writes the output element before the stretch
  kProcWriteInput = 5,    // also writes the first input sample of the stretch
  kProcMxcsr = 6,         // leaves flush-to-zero set
  kProcX87 = 7,           // leaves the x87 precision changed
  kProcForeignRecord = 8, // calls the host with a copy of its record
  kProcOtherInstance = 9, // calls the host with the record of the instance made before it
  kProcVirtual = 10,      // a virtual process function: out = in_a * 3
  kProcAllocate = 11,     // as kProcScale, then one heap allocation
};

constexpr float kGain = 2.0f;
constexpr float kOffset = 0.25f;

}  // namespace probe
