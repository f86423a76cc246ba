// The call checks: floating-point state, buffer guards and snapshots, allocation counts, call logs, violations.
#include "tqhost/call_checks.h"

#include <algorithm>
#include <cstring>

#include "fp_state.h"

namespace tqhostlib {

namespace {

// Compares bit patterns rather than values, so an unchanged NaN counts as unchanged while a change
// between 0.0 and -0.0 counts as a write.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const char* CallName(CallKind kind) {
  switch (kind) {
    case CallKind::Dispatcher:
      return "dispatcher";
    case CallKind::EventFunction:
      return "event function";
    case CallKind::ProcessFunction:
      return "process function";
    case CallKind::ProcessBlock:
      return "process block";
  }
  // Reached only for a value outside the four kinds; violation texts then begin with "call".
  return "call";
}

bool IsProcess(CallKind kind) { return kind == CallKind::ProcessFunction || kind == CallKind::ProcessBlock; }

}  // namespace

CallChecks::CallChecks(Instance& owner) : owner_(owner) {}

// Violations beyond kViolationCapacity are dropped without notice, so a fault repeated every block
// cannot grow the list without bound.
void CallChecks::Violation(const std::string& text) {
  if (violations_.size() < kViolationCapacity) violations_.push_back(text);
}

// Violations are not cleared here; only the call, report and process logs and the two counters
// start again.
void CallChecks::clear_logs() {
  calls_.Clear();
  reports_.Clear();
  process_calls_.Clear();
  sleep_requests_ = 0;
  process_function_changes_ = 0;
}

// SnapshotBuffers copies into snapshot_ without resizing it, so this must run after every change
// to the owner's storage and before the next guarded call.
void CallChecks::BuffersChanged() { snapshot_.assign(owner_.storage_.size(), 0.0f); }

// Answers whether the call is guarded; the caller passes that answer to CheckWrites after the call
// and must pair each Enter with a Leave of the same kind.
bool CallChecks::Enter(CallKind kind, int32_t start, int32_t count) {
  // A dispatcher call comes between stretches: it may write no buffer. Only
  // the outermost call is guarded (a dispatcher call the module makes while
  // it is being called is part of that call).
  bool guarded = true;
  if (kind == CallKind::Dispatcher) guarded = depth_ == 0 && !owner_.buffers_.empty();
  if (guarded) SnapshotBuffers();
  if (IsProcess(kind)) {
    process_calls_.Add({owner_.clock_, start, count, reinterpret_cast<uintptr_t>(owner_.process_)});
    in_process_ = true;
  }
  // The floating-point state is read only on the outermost entry and compared in Leave when depth_
  // returns to 0, so nested calls are checked as one.
  if (depth_++ == 0) ReadFpState(fp_state_);
  if (IsProcess(kind) && on_process_call) on_process_call(true);
  return guarded;
}

void CallChecks::Leave(CallKind kind) {
  if (IsProcess(kind) && on_process_call) on_process_call(false);
  if (--depth_ == 0) {
    uint32_t now[2];
    ReadFpState(now);
    if (now[0] != fp_state_[0] || now[1] != fp_state_[1]) {
      Violation(std::string(CallName(kind)) + ": floating-point control state changed");
      // Put it back, so that the host and later calls are not affected.
      WriteFpState(fp_state_);
    }
  }
  // Any process call's Leave clears in_process_, nested or not.
  if (IsProcess(kind)) in_process_ = false;
}

// Stays silent when counting is off or the interposer does not reach this program; for example
// made 3 with allowed 1 reports "process block: 3 heap allocation(s), 1 allowed".
void CallChecks::CheckAllocations(CallKind kind, int64_t made, int64_t allowed) {
  if (made <= allowed || !check_allocations || !AllocationsCounted()) return;
  Violation(std::string(CallName(kind)) + ": " + std::to_string(made) + " heap allocation(s), " +
            std::to_string(allowed) + " allowed");
}

void CallChecks::CheckWrites(CallKind kind, int32_t start, int32_t count, bool guarded) {
  if (!guarded) return;
  // Only a process call owns a stretch of the outputs.
  if (!IsProcess(kind)) start = count = 0;
  CheckBuffers(start, count, CallName(kind));
}

void CallChecks::SnapshotBuffers() { std::copy(owner_.storage_.begin(), owner_.storage_.end(), snapshot_.begin()); }

// Each region holds `guard` elements before the buffer, so element numbers run from -guard; an
// output's elements in [start, start + count) may change and every other element must match the
// snapshot. With guard 4, start 0 and count 8, element -4 is checked and elements 0 to 7 of an
// output are skipped.
void CallChecks::CheckBuffers(int32_t start, int32_t count, const char* what) {
  float* storage = owner_.storage_.data();
  const int32_t guard = owner_.guard_;
  const size_t size = owner_.region_size_;
  for (size_t i = 0; i < owner_.buffers_.size(); ++i) {
    if (owner_.buffers_[i] == nullptr) continue;  // not an audio pin: no region
    float* region = owner_.buffers_[i] - guard;
    // The snapshot mirrors storage element for element, so a region's offset in storage is its
    // offset in the snapshot.
    const float* before = snapshot_.data() + (region - storage);
    const bool output = owner_.pins_[i].is_output();
    bool stray = false;
    for (size_t k = 0; k < size; ++k) {
      const int32_t element = static_cast<int32_t>(k) - guard;
      const bool in_stretch = element >= start && element < start + count;
      if (output && in_stretch) continue;
      if (!SameBits(region[k], before[k])) {
        Violation(std::string(what) + ": wrote element " + std::to_string(element) + " of pin " +
                  std::to_string(i) + (output ? " outside its stretch" : " (an input)"));
        stray = true;
        break;
      }
    }
    if (!stray) continue;
    // Undo every stray write, so that one fault is reported once.
    for (size_t k = 0; k < size; ++k) {
      const int32_t element = static_cast<int32_t>(k) - guard;
      if (!(output && element >= start && element < start + count)) region[k] = before[k];
    }
  }
}

// Every host call is logged with the clock and whether a process call is running; only four
// opcodes get further checks.
void CallChecks::NoteHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  calls_.Add({opcode, index, value, reinterpret_cast<uintptr_t>(ptr), opt, owner_.clock_, in_process_});
  switch (opcode) {
    case HC_SET_PIN_STATUS:
      if (index < 0 || index >= owner_.pin_count()) {
        Violation("HC_SET_PIN_STATUS for pin " + std::to_string(index) + ", which does not exist");
      } else {
        reports_.Add({index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)), owner_.clock_});
      }
      break;
    case HC_SLEEP:
      ++sleep_requests_;
      if (!in_process_) Violation("HC_SLEEP outside a process function");
      break;
    case HC_ADD_EVENT:
      if (ptr == nullptr) {
        Violation("HC_ADD_EVENT without an event");
      } else {
        TQEvent e;
        std::memcpy(&e, ptr, sizeof e);
        // The difference is taken in 32 bits and read as signed: a stamp of 90 at clock 100 gives
        // -10 and is reported.
        if (static_cast<int32_t>(e.time_stamp - owner_.clock_) < 0) Violation("HC_ADD_EVENT for a clock in the past");
      }
      break;
    case HC_PROCESS_FUNCTION_CHANGED:
      ++process_function_changes_;
      break;
    default:
      break;
  }
}

// A single-entry module is not meant to use these host opcodes, so each one is logged and
// reported.
void CallChecks::NoteForeignHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  calls_.Add({opcode, index, value, reinterpret_cast<uintptr_t>(ptr), opt, owner_.clock_, in_process_});
  Violation("single-entry module sent host opcode " + std::to_string(opcode));
}

}  // namespace tqhostlib
