// One hosted module instance: a model of the host application that drives a module through its records.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "tq_interface.h"
#include "tqhost/library.h"

namespace tqhostlib {

// A pin description as the host keeps it (texts copied).
struct PinInfo {
  int description = 0;  // description number it came from
  void* variable_ptr = nullptr;
  int32_t direction = DR_IN;
  int32_t datatype = DT_FSAMPLE;
  std::string name;
  std::string default_value;
  std::string datatype_extra;
  bool has_extra = false;
  int32_t flags = 0;
  bool is_audio() const { return datatype == DT_FSAMPLE; }
  bool is_output() const { return direction == DR_OUT; }
};

// An HC_SET_PIN_STATUS the module sent.
struct StatusReport {
  int32_t pin;
  int32_t status;
  uint32_t clock;       // the clock the module stamped it with
  uint32_t host_clock;  // the host's clock when it arrived
};

// An event waiting in the host's queue.
struct QueuedEvent {
  TQEvent event{};
  bool has_value = false;  // write `value` into the pin's variable before delivery
  double value = 0.0;
};

struct InstanceConfig {
  float sample_rate = 44100.0f;
  int32_t block_size = 64;
  // Pins the host keeps; -1: one per accepted description.
  int32_t pin_count = -1;
  // After MOD_OPEN, report every input pin at clock 0 (in index order, or
  // reversed) with its initial status, as a host does for a new patch.
  bool initial_reports = true;
  bool reverse_initial_reports = false;
  // Run every module call under the call checks (see tqhost/call_checks.h):
  // that the module wrote only its stretch (no buffer at all outside a
  // process call), kept the floating-point control state and passed its own
  // record; and, where the program counts allocations (see
  // tqhost/allocations.h), that a process call allocated nothing and an
  // event call no more than a pin change may. Tests and validators keep
  // them on; a host that runs for sound (tqhost, bridges) turns them off and
  // calls the module directly.
  bool checks = true;
  // Heap allocations the module may make while it handles one pin change (a
  // delay line resized for a new setting). -1: as declared for the module's
  // name with DeclarePinChangeAllocations.
  int32_t pin_change_allocations = -1;
  // Write a sleeping module's last output value into its output buffers for
  // every stretch it is not called, as a host does for the modules fed from
  // it (off: the buffers keep what the module last wrote).
  bool hold_outputs = false;
  // Samples of guard space around every buffer (with checks only).
  int32_t guard = 16;
  // Host context passed to makeModule.
  int32_t host_context = 0x1234;
};

class CallChecks;

// A hosted instance: a model of the host application. The host keeps a
// 32-bit sample clock, one float buffer of the block size per audio pin, and a
// time-sorted event queue; it cuts each block at event time stamps, delivers
// events between stretches at their clock, honours HC_SLEEP until an event
// arrives, passes the module's status reports on, and follows the process
// function the module selects. With InstanceConfig::checks every module call
// also runs under the call checks (checks()); without them the host path is
// the module call plus this bookkeeping, and nothing is logged.
// One thread drives an instance; the host callback may come from the module
// on that thread only.
class Instance {
 public:
  // Creates an instance of the library's module (makeModule(0, 1) or main).
  static std::unique_ptr<Instance> Create(Library& library, const InstanceConfig& config = {});
  virtual ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool valid() const { return record_ != nullptr; }
  void* record() const { return record_; }
  const InstanceConfig& config() const { return config_; }
  const ModuleInfo& info() const { return info_; }

  // Sets rate and block size, reads the descriptions, sends MOD_OPEN, hands
  // over the buffers and queues the initial reports.
  virtual void open();
  // MOD_CLOSE; the record is gone afterwards.
  void close();
  bool is_open() const { return open_; }
  bool is_closed() const { return closed_; }

  // Raw dispatcher call (under the checks when they are on).
  virtual intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0,
                            void* ptr = nullptr, float opt = 0.0f);

  // Pins as the host counts them (after the description walk of open()).
  int32_t pin_count() const { return static_cast<int32_t>(pins_.size()); }
  const PinInfo& pin(int32_t index) const { return pins_.at(index); }
  // Every description the module gives (index 0 until it answers 0).
  std::vector<PinInfo> descriptions();
  // Pin index by name; `occurrence` picks among pins sharing a name. -1 if none.
  int32_t find_pin(const std::string& name, int occurrence = 0) const;

  // The block-size buffer of an audio pin (null for other pins).
  float* buffer(int32_t pin);
  // Fills an audio input's buffer with one value.
  void fill(int32_t pin, float value);

  // Queues a status change of `pin` at `clock`; for a non-audio pin `value`
  // is written into its variable right before delivery.
  void post_status(uint32_t clock, int32_t pin, int32_t status);
  void post_value(uint32_t clock, int32_t pin, double value, int32_t status = ST_ONE_OFF);
  void post_event(const TQEvent& e);
  // Writes a non-audio pin's value now (without an event).
  void write_value(int32_t pin, double value);
  // Status the host gives an input at the initial report (default ST_STATIC).
  void set_initial_status(int32_t pin, int32_t status) { initial_status_[pin] = status; }
  // Value an audio input's buffer holds when MOD_OPEN is sent (default: the
  // pin's default text), for modules that read their inputs during open.
  void set_initial_input(int32_t pin, float value) { initial_input_[pin] = value; }

  // Processes one block of `samples` (0 to block size) from the current
  // clock. 0 delivers the events due now and then calls the process function
  // once with a count of 0 (unless the module sleeps), as the single-entry
  // form calls its process-block function with 0.
  void process_block(int32_t samples);
  // Processes `samples` in blocks of the block size.
  void run(int64_t samples);
  // Calls the current process function once, for tests of odd stretches.
  void call_process(int32_t start, int32_t count);

  uint32_t clock() const { return clock_; }
  void set_clock(uint32_t clock) { clock_ = clock; block_start_ = clock; }
  bool sleeping() const { return sleeping_; }
  uintptr_t process_function() const { return reinterpret_cast<uintptr_t>(process_); }
  int64_t slept_samples() const { return slept_samples_; }

  // The call checks and their logs; null when the instance runs without them.
  CallChecks* checks() { return checks_.get(); }
  const CallChecks* checks() const { return checks_.get(); }
  // The checks' rule breaks (none without checks).
  const std::vector<std::string>& violations() const;
  // Called for every HC_SET_PIN_STATUS (patch hosts pass status downstream).
  std::function<void(const StatusReport&)> on_report;
  // Events the host holds for delivery.
  size_t queued_events() const { return queue_.size(); }

  // The host callback; modules reach it through the record they pass.
  static intptr_t HostCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                               void* ptr, float opt);

 protected:
  friend class CallChecks;
  Instance(Library& library, const InstanceConfig& config);
  virtual intptr_t OnHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // The single-entry form's whole block (one module call, events forwarded).
  virtual void ProcessWholeBlock(int32_t samples);
  void Violation(const std::string& text);
  void Register();
  void Unregister();
  void AllocateBuffers();
  // Hands the buffers and initial values to the module, before MOD_OPEN.
  void HandOverPins();
  // What both module forms do before their open: rate and block size, the
  // pin descriptions, the buffers, and the pins' addresses and first values.
  void PrepareOpen();
  // Calls the process function for one stretch, under the checks when they are on.
  void RunStretch(int32_t start, int32_t count);
  void RunCheckedStretch(int32_t start, int32_t count);
  // Stretches of a block that has events queued.
  void CutBlock(int32_t samples);
  // A stretch the module sleeps through; with hold_outputs its outputs hold.
  void Sleep(int32_t start, int32_t count);
  // hold_outputs: notes the values a processed stretch ending at `end` leaves.
  void NoteHeldOutputs(int32_t end);
  int32_t PinChangeAllocations() const;
  void DeliverDue(uint32_t up_to);
  void Deliver(QueuedEvent& q);
  void WriteVariable(const PinInfo& pin, double value);
  void QueueInitialReports();
  void ReadDescriptions();

  Library& library_;
  InstanceConfig config_;
  ModuleInfo info_;
  std::unique_ptr<CallChecks> checks_;
  void* record_ = nullptr;
  // The single-entry form: process_block goes to ProcessWholeBlock.
  bool whole_blocks_ = false;
  bool open_ = false;
  bool closed_ = false;
  std::vector<PinInfo> pins_;
  std::map<int32_t, int32_t> initial_status_;
  std::map<int32_t, float> initial_input_;

  // Buffers: one allocation holding a region per audio pin, each region a
  // buffer with guard space on both sides when the checks are on, and
  // starting on a 64-byte line.
  static constexpr size_t kLineFloats = 16;
  int32_t guard_ = 0;
  std::vector<float> storage_;
  size_t region_size_ = 0;       // elements of a region
  std::vector<float*> buffers_;  // per pin: its region's first element after the guard, or null

  // Events in posting order, each with its clock. A vector with room made at
  // creation, so that posting an event on the audio path allocates nothing;
  // delivery scans it for the earliest clock (it holds a handful at most).
  std::vector<std::pair<uint32_t, QueuedEvent>> queue_;
  static constexpr size_t kQueueRoom = 256;
  uint32_t clock_ = 0;        // the clock the host answers
  uint32_t block_start_ = 0;  // clock of element 0 of the buffers
  bool sleeping_ = false;
  int64_t slept_samples_ = 0;
  std::vector<int32_t> outputs_;  // audio output pins
  std::vector<float> held_;       // hold_outputs: each audio output's last value
  // The current process function and its object, called directly.
  TQProcessFunction process_ = nullptr;
  void* object_ = nullptr;
};

}  // namespace tqhostlib

// The checks layer, for the tests that read its logs through checks().
#include "tqhost/call_checks.h"
