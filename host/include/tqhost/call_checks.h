// The checks a hosted instance runs around every module call when a test switches them on, and their logs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tqhost/allocations.h"
#include "tqhost/instance.h"

namespace tqhostlib {

class CallChecks;

// One host callback the module made.
struct HostCall {
  int32_t opcode;
  int32_t index;
  int32_t value;
  uintptr_t ptr;
  float opt;
  uint32_t clock;   // the host's sample clock at the call
  bool in_process;  // made from inside a process function
};

// One process-function call the host made.
struct ProcessCall {
  uint32_t clock;      // clock of the stretch's first sample
  int32_t start;
  int32_t count;
  uintptr_t function;  // the code address called
};

// A log that keeps its first `capacity` entries and counts the ones after
// them, so that a long run cannot grow it without bound. Entries stay where
// they were added (index 0 is the oldest kept), which lets a reader remember
// a position and look at what came after it.
template <class T>
class CallLog {
 public:
  explicit CallLog(size_t capacity) : capacity_(capacity) {}

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const T& operator[](size_t i) const { return entries_[i]; }
  const T& front() const { return entries_.front(); }
  const T& back() const { return entries_.back(); }
  typename std::vector<T>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<T>::const_iterator end() const { return entries_.end(); }
  typename std::vector<T>::const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  typename std::vector<T>::const_reverse_iterator rend() const { return entries_.rend(); }
  // Entries that came after the log was full (since the last clear).
  int64_t dropped() const { return dropped_; }
  size_t capacity() const { return capacity_; }

 private:
  friend class CallChecks;
  void Add(const T& entry) {
    if (entries_.size() < capacity_) {
      entries_.push_back(entry);
    } else {
      ++dropped_;
    }
  }
  void Clear() {
    entries_.clear();
    dropped_ = 0;
  }

  size_t capacity_;
  std::vector<T> entries_;
  int64_t dropped_ = 0;
};

// What a module call is, for the checks and their messages.
enum class CallKind { Dispatcher, EventFunction, ProcessFunction, ProcessBlock };

// The call checks of one instance: around every module call it keeps the
// floating-point control state, lets the module write only its stretch of
// the buffers (guard space around each, compared with a snapshot), counts the
// heap allocations it makes where the program can see them, and logs what
// the module asked of the host. Rule breaks are collected in violations()
// rather than thrown, so that a test can assert on them. An instance without
// checks (InstanceConfig::checks false) has none of this: its calls go
// straight to the module. The logs keep kLogCapacity entries each (see
// CallLog); call clear_logs() between phases of a long test.
class CallChecks {
 public:
  static constexpr size_t kLogCapacity = 1u << 16;
  static constexpr size_t kViolationCapacity = 100;

  explicit CallChecks(Instance& owner);
  CallChecks(const CallChecks&) = delete;
  CallChecks& operator=(const CallChecks&) = delete;

  // Every host callback, every HC_SET_PIN_STATUS and every process call, in order.
  const CallLog<HostCall>& calls() const { return calls_; }
  const CallLog<StatusReport>& reports() const { return reports_; }
  const CallLog<ProcessCall>& process_calls() const { return process_calls_; }
  int sleep_requests() const { return sleep_requests_; }
  int process_function_changes() const { return process_function_changes_; }
  // Empties the three logs and the two counts (not the violations).
  void clear_logs();

  // Rule breaks found so far (the first kViolationCapacity).
  const std::vector<std::string>& violations() const { return violations_; }
  void Violation(const std::string& text);

  // Called right before (true) and after (false) each call of the module's
  // process function (validators count what happens inside it).
  std::function<void(bool entering)> on_process_call;
  // Check each call's allocations against what it may make (where the
  // program counts them). A validator that counts a module's allocations by
  // their caller itself, with its own rules, turns this off.
  bool check_allocations = true;

  // Runs `call`, a module call of `kind` over the stretch [start, start +
  // count) of the buffers, under every check; `allowed` is the number of heap
  // allocations it may make. From the thread that drives the instance.
  template <class F>
  void Run(CallKind kind, int32_t start, int32_t count, int64_t allowed, F&& call) {
    const bool guarded = Enter(kind, start, count);
    const int64_t made = AllocationsOf(call);
    Leave(kind);
    CheckAllocations(kind, made, allowed);
    CheckWrites(kind, start, count, guarded);
  }
  // A dispatcher call: no stretch, no allocation counting.
  template <class F>
  auto RunDispatcher(F&& call) -> decltype(call()) {
    const bool guarded = Enter(CallKind::Dispatcher, 0, 0);
    const auto answer = call();
    Leave(CallKind::Dispatcher);
    CheckWrites(CallKind::Dispatcher, 0, 0, guarded);
    return answer;
  }

  // Logs a host callback and reports the rules it breaks; the host model then answers it.
  void NoteHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // Logs a host callback the single-entry form does not have.
  void NoteForeignHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // The buffers were (re)allocated: sizes the snapshot to them.
  void BuffersChanged();

 private:
  // Marks a call as entered: snapshots the buffers (for a dispatcher call
  // only when no other call is under way; answers whether it did), logs a
  // process call and reads the floating-point control state.
  bool Enter(CallKind kind, int32_t start, int32_t count);
  // Compares the floating-point control state with the one at entry.
  void Leave(CallKind kind);
  void CheckAllocations(CallKind kind, int64_t made, int64_t allowed);
  // Reports and undoes writes outside the call's stretch, when it was guarded.
  void CheckWrites(CallKind kind, int32_t start, int32_t count, bool guarded);
  void SnapshotBuffers();
  void CheckBuffers(int32_t start, int32_t count, const char* what);

  Instance& owner_;
  CallLog<HostCall> calls_{kLogCapacity};
  CallLog<StatusReport> reports_{kLogCapacity};
  CallLog<ProcessCall> process_calls_{kLogCapacity};
  int sleep_requests_ = 0;
  int process_function_changes_ = 0;
  std::vector<std::string> violations_;
  std::vector<float> snapshot_;  // the instance's buffer storage before the call
  bool in_process_ = false;
  int depth_ = 0;
  uint32_t fp_state_[2] = {0, 0};
};

}  // namespace tqhostlib
