// The single-entry host model: creation through main, texts, event forwarding and one call per block.
#include "tqhost/single_entry_instance.h"

#include <cmath>
#include <cstring>
#include <string>

#include "current_call.h"
#include "tq_layout.h"
#include "tqhost/allocations.h"
#include "tqhost/call_checks.h"
#include "tqhost/pin_text.h"

namespace tqhostlib {

namespace {

constexpr size_t kTextBuffer = 64;  // more than the 13 bytes modules may use

}  // namespace

std::unique_ptr<Instance> SingleEntryInstance::Create(Library& library, const InstanceConfig& config) {
  const TQMainFunction entry = library.main_entry();
  // A library without the main entry cannot host this model, and nothing is created.
  if (entry == nullptr) return nullptr;
  std::unique_ptr<SingleEntryInstance> instance(new SingleEntryInstance(library, config));
  // The module gets the static callback and answers with its record; it is stored before the null
  // check, so the destructor's close guard sees it.
  instance->record_ = entry(&SingleEntryInstance::MainCallback);
  // A null record returns before Register, and the instance is destroyed with record_ null, so its
  // destructor calls nothing.
  if (instance->record_ == nullptr) return nullptr;
  instance->Register();
  // A wrong magic word is recorded as a violation, but the instance is still returned and used
  // through the record.
  if (instance->main_record()->magic != TQ_MAIN_MAGIC) instance->Violation("record without the magic word");
  instance->ReadTexts(library);
  return instance;
}

SingleEntryInstance::SingleEntryInstance(Library& library, const InstanceConfig& config)
    : Instance(library, config) {
  whole_blocks_ = true;
}

SingleEntryInstance::~SingleEntryInstance() {
  // Closed here: the base destructor would reach the record through the other layout.
  if (record_ != nullptr && !closed_) close();
}

void SingleEntryInstance::ReadTexts(Library& library) {
  ModuleInfo& info = library.mutable_info();
  if (info.name.empty()) {
    // The buffers are zeroed and their last byte forced to zero after the call, so a name that
    // fills the whole buffer still ends as a string.
    char name[kTextBuffer] = {0};
    char id[kTextBuffer] = {0};
    if (dispatch(MOD_GET_NAME, 0, 0, name) != 0) {
      name[sizeof name - 1] = 0;
      info.name = name;
    }
    if (dispatch(MOD_GET_UNIQUE_ID, 0, 0, id) != 0) {
      id[sizeof id - 1] = 0;
      info.id = id;
    }
  }
  // The module is only asked when the library's info has no name yet; the answer is written into
  // the shared library info, so later instances of the same library copy it without asking.
  info_ = info;
}

int32_t SingleEntryInstance::MainCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                                          void* ptr, float opt) {
  return static_cast<int32_t>(Instance::HostCallback(record, opcode, index, value, ptr, opt));
}

intptr_t SingleEntryInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  // Once MOD_CLOSE has gone through, every later dispatch answers 0 without reaching the module.
  if (record_ == nullptr || closed_) return 0;
  TQMainRecord* rec = main_record();
  const CurrentCall current(this);
  const auto call = [&] { return rec->dispatcher(rec, opcode, index, value, ptr, opt); };
  // With checks, the call runs inside the checker so that it can watch the call; without them it
  // runs directly, giving the same answer.
  const int32_t answer = checks_ ? checks_->RunDispatcher(call) : call();
  // The instance is marked closed and unregistered after MOD_CLOSE returns, so the module's own
  // host calls during close still find it.
  if (opcode == MOD_CLOSE) {
    closed_ = true;
    open_ = false;
    Unregister();
  }
  return answer;
}

void SingleEntryInstance::open() {
  if (record_ == nullptr || open_) return;
  PrepareOpen();
  // The process-block function has the shape of a process function, with
  // the record in place of the object.
  process_ = main_record()->process_block;
  // process_ is later called as process_(object_, 0, samples), so passing the record as the object
  // makes it the first argument of process_block.
  object_ = record_;
  // open_ is set before MOD_OPEN is sent, so a second open() during or after it returns at once.
  open_ = true;
  dispatch(MOD_OPEN);
  if (config_.initial_reports) QueueInitialReports();
}

void SingleEntryInstance::add_event(const TQEvent& e) {
  TQEvent copy = e;
  // The copy's next link is cut, so the module receives a single event, never the host's chain.
  copy.next = nullptr;
  // Each pin status event raises the allocation allowance of the next block by one pin change.
  if (copy.event_type == EV_PIN_STATUS) ++pending_pin_changes_;
  dispatch(MOD_ADD_EVENT, 0, 0, &copy);
}

int32_t SingleEntryInstance::EventValue(const QueuedEvent& q) const {
  const intptr_t index = q.event.ptr_parm;
  // Events that are not pin status events, and out-of-range pin indices, keep the int_parm2 they
  // were posted with.
  if (q.event.event_type != EV_PIN_STATUS || index < 0 || index >= pin_count()) return q.event.int_parm2;
  const PinInfo& p = pins_[static_cast<size_t>(index)];
  int32_t bits = 0;
  switch (p.datatype) {
    case DT_FLOAT: {
      float v = 0.0f;
      if (q.has_value) {
        // A float value travels as its bit pattern in the integer field: 0.5 becomes 0x3F000000.
        v = static_cast<float>(q.value);
      } else if (p.variable_ptr != nullptr) {
        std::memcpy(&v, p.variable_ptr, sizeof v);
      }
      std::memcpy(&bits, &v, sizeof bits);
      return bits;
    }
    case DT_ENUM: {
      int16_t v = 0;
      if (q.has_value) {
        // List values are rounded to the nearest integer, so 2.6 becomes 3. Without a queued
        // value, the pin's current variable is read.
        v = static_cast<int16_t>(std::lround(q.value));
      } else if (p.variable_ptr != nullptr) {
        std::memcpy(&v, p.variable_ptr, sizeof v);
      }
      return v;
    }
    case DT_BOOL: {
      uint8_t v = 0;
      if (q.has_value) {
        v = q.value != 0.0 ? 1 : 0;
      } else if (p.variable_ptr != nullptr) {
        std::memcpy(&v, p.variable_ptr, sizeof v);
      }
      return v;
    }
    case DT_INT:
      // Integer values are rounded the same way; without a queued value and without a variable,
      // the field is 0.
      if (q.has_value) return static_cast<int32_t>(std::lround(q.value));
      if (p.variable_ptr != nullptr) std::memcpy(&bits, p.variable_ptr, sizeof bits);
      return bits;
    default:
      return q.event.int_parm2;
  }
}

void SingleEntryInstance::ForwardQueued() {
  // In time order from the current clock (so that the clock may wrap),
  // posting order kept among equal time stamps.
  while (!queue_.empty() && !closed_) {
    auto first = queue_.begin();
    for (auto j = queue_.begin(); j != queue_.end(); ++j) {
      // Times are compared as signed differences from clock_, so after a wrap an event at 0x10
      // with the clock at 0xFFFFFFF0 lies 0x20 ahead and still sorts after one at 0xFFFFFFF8. The
      // strict < keeps the earliest-placed entry among equal times.
      if (static_cast<int32_t>(j->first - clock_) < static_cast<int32_t>(first->first - clock_)) first = j;
    }
    QueuedEvent q = first->second;
    // Each pass scans the whole queue for the earliest entry, so forwarding n events costs about
    // n² comparisons.
    queue_.erase(first);
    q.event.int_parm2 = EventValue(q);
    add_event(q.event);
  }
}

void SingleEntryInstance::ProcessWholeBlock(int32_t samples) {
  if (!open_ || closed_ || samples < 0) return;
  // A request larger than the configured block is cut to the block size, for example 300 becomes
  // 256 with a 256-sample block.
  if (samples > config_.block_size) samples = config_.block_size;
  // All queued events go to the module before the block, and the function stops if forwarding
  // closed the instance.
  ForwardQueued();
  if (closed_) return;
  block_start_ = clock_;
  const CurrentCall current(this);
  const auto call = [&] { process_(object_, 0, samples); };
  if (checks_) {
    // The allowance is the pin changes sent since the last block times the module's per-change
    // allowance: 2 changes at 3 allocations each allow 6.
    const int64_t allowed = static_cast<int64_t>(pending_pin_changes_) * PinChangeAllocations();
    // The count is reset on both paths, so changes are counted toward one block only.
    pending_pin_changes_ = 0;
    checks_->Run(CallKind::ProcessBlock, 0, samples, allowed, call);
  } else {
    pending_pin_changes_ = 0;
    call();
  }
  // The clock advances from the block's start by the samples actually processed, wrapping as a
  // uint32_t.
  clock_ = block_start_ + static_cast<uint32_t>(samples);
}

intptr_t SingleEntryInstance::OnHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  switch (opcode) {
    case HC_SLEEP:
    case HC_PROCESS_FUNCTION_CHANGED:
    case HC_GET_PIN_BUFFER:
    case HC_ADD_EVENT:
      // Not part of the single-entry form.
      if (checks_) checks_->NoteForeignHostCall(opcode, index, value, ptr, opt);
      // These calls get 0 and go no further, and with checks on they are noted as host calls that
      // do not belong to this model.
      return 0;
    default:
      return Instance::OnHostCall(opcode, index, value, ptr, opt);
  }
}

}  // namespace tqhostlib
