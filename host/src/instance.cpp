// The host model: buffers, clock, event queue, block cutting, sleep and the host callback.
#include "tqhost/instance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "fp_state.h"
#include "tqhost/allocations.h"
#include "tqhost/pin_text.h"
#include "tqhost/single_entry_instance.h"

namespace tqhost {

namespace {

// Finds the instance behind the record a module passes to the host callback.
std::mutex g_registry_mutex;
std::unordered_map<void*, Instance*>& Registry() {
  static std::unordered_map<void*, Instance*> registry;
  return registry;
}

// The instance whose module is being called on this thread, to catch a
// module that passes another record than its own.
thread_local Instance* g_current = nullptr;

Instance* FindInstance(void* record) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = Registry().find(record);
  return it == Registry().end() ? nullptr : it->second;
}

// Guard pattern: a quiet NaN with a recognisable payload.
constexpr uint32_t kGuardBits = 0x7FC0DEADu;

float GuardValue() {
  float f;
  std::memcpy(&f, &kGuardBits, sizeof f);
  return f;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

std::unique_ptr<Instance> Instance::Create(Library& library, const InstanceConfig& config) {
  if (library.kind() == EntryKind::SingleEntry) return SingleEntryInstance::Create(library, config);
  if (library.kind() != EntryKind::TwoEntry) return nullptr;
  std::unique_ptr<Instance> instance(new Instance(library, config));
  instance->record_ = library.make_module()(0, 1, &Instance::HostCallback, config.host_context);
  if (instance->record_ == nullptr) return nullptr;
  instance->Register();
  return instance;
}

Instance::Instance(Library& library, const InstanceConfig& config)
    : library_(library), config_(config), info_(library.info()) {}

Instance::~Instance() {
  if (record_ != nullptr && !closed_) close();
  Unregister();
}

void Instance::Register() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Registry()[record_] = this;
}

void Instance::Unregister() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = Registry().find(record_);
  if (it != Registry().end() && it->second == this) Registry().erase(it);
}

void Instance::Violation(const std::string& text) {
  if (violations_.size() < 100) violations_.push_back(text);
}

void Instance::BeginCall() {
  if (depth_++ == 0) {
    saved_current_ = g_current;
    g_current = this;
    if (config_.checks) ReadFpState(fp_state_);
  }
}

void Instance::EndCall(const char* what) {
  if (--depth_ != 0) return;
  g_current = static_cast<Instance*>(saved_current_);
  if (!config_.checks) return;
  uint32_t now[2];
  ReadFpState(now);
  if (now[0] != fp_state_[0] || now[1] != fp_state_[1]) {
    Violation(std::string(what) + ": floating-point control state changed");
    // Put it back, so that the host and later calls are not affected.
    WriteFpState(fp_state_);
  }
}

bool Instance::GuardBuffers() {
  if (!config_.checks || depth_ != 0 || storage_.empty()) return false;
  SnapshotBuffers();
  return true;
}

void Instance::CheckGuardedBuffers(bool guarded, const char* what) {
  if (guarded) CheckBuffers(0, 0, what);
}

int32_t Instance::PinChangeAllocations() const {
  if (config_.pin_change_allocations >= 0) return config_.pin_change_allocations;
  return DeclaredPinChangeAllocations(info_.name);
}

void Instance::CheckAllocations(int64_t made, int64_t allowed, const char* what) {
  if (!config_.checks || made <= allowed || !AllocationsCounted()) return;
  Violation(std::string(what) + ": " + std::to_string(made) + " heap allocation(s), " +
            std::to_string(allowed) + " allowed");
}

intptr_t Instance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (record_ == nullptr || closed_) return 0;
  auto* rec = static_cast<TQModuleRecord*>(record_);
  // A dispatcher call comes between stretches: it may write no buffer.
  const bool guarded = GuardBuffers();
  BeginCall();
  const intptr_t answer = rec->dispatcher(record_, opcode, index, value, ptr, opt);
  EndCall("dispatcher");
  CheckGuardedBuffers(guarded, "dispatcher");
  if (opcode == MOD_CLOSE) {
    closed_ = true;
    open_ = false;
    Unregister();
  }
  return answer;
}

std::vector<PinInfo> Instance::descriptions() {
  std::vector<PinInfo> out;
  for (int32_t j = 0; j < 4096; ++j) {
    TQPinProperties props;
    std::memset(&props, 0, sizeof props);
    if (dispatch(MOD_GET_PIN_PROPERTIES, j, 0, &props) == 0) break;
    PinInfo p;
    p.description = j;
    p.variable_ptr = props.variable_ptr;
    p.direction = props.direction;
    p.datatype = props.datatype;
    p.name = props.name ? props.name : "";
    p.default_value = props.default_value ? props.default_value : "";
    p.has_extra = props.datatype_extra != nullptr;
    p.datatype_extra = props.datatype_extra ? props.datatype_extra : "";
    p.flags = props.flags;
    out.push_back(p);
  }
  return out;
}

void Instance::ReadDescriptions() {
  // The host's pins: the descriptions the frame turns into pins (version 2230
  // gives UI-only pins none), then copies of a last IO_DUPLICATE_LAST one.
  pins_.clear();
  const std::vector<PinInfo> all = descriptions();
  for (const PinInfo& p : all) {
    const bool ui_only = (p.flags & IO_UI_COMMUNICATION) && !(p.flags & IO_UI_DUAL);
    if (info_.sdk_version >= 2230 && ui_only) continue;
    pins_.push_back(p);
  }
  int32_t wanted = config_.pin_count;
  if (wanted < 0) wanted = static_cast<int32_t>(pins_.size());
  if (wanted < static_cast<int32_t>(pins_.size())) {
    pins_.resize(static_cast<size_t>(wanted));
  } else {
    PinInfo extra;
    const bool duplicate = !pins_.empty() && (pins_.back().flags & IO_DUPLICATE_LAST);
    if (duplicate) {
      extra = pins_.back();
      extra.variable_ptr = nullptr;
    } else {
      extra.name = "(extra)";
      extra.datatype = -1;  // a host pin without a description
    }
    while (static_cast<int32_t>(pins_.size()) < wanted) pins_.push_back(extra);
  }
}

int32_t Instance::HostPinCount() const { return static_cast<int32_t>(pins_.size()); }

int32_t Instance::find_pin(const std::string& name, int occurrence) const {
  for (int32_t i = 0; i < pin_count(); ++i) {
    if (pins_[i].name == name && occurrence-- == 0) return i;
  }
  return -1;
}

void Instance::AllocateBuffers() {
  const size_t n = pins_.size();
  storage_.assign(n, {});
  buffers_.assign(n, nullptr);
  snapshot_.assign(n, {});
  held_.assign(n, 0.0f);
  const int32_t block = config_.block_size > 0 ? config_.block_size : 1;
  for (size_t i = 0; i < n; ++i) {
    if (!pins_[i].is_audio()) continue;
    storage_[i].assign(static_cast<size_t>(block + 2 * config_.guard), GuardValue());
    buffers_[i] = storage_[i].data() + config_.guard;
    float initial = pins_[i].is_output() ? 0.0f
                                         : static_cast<float>(DefaultSampleValue(pins_[i]));
    auto preset = initial_input_.find(static_cast<int32_t>(i));
    if (!pins_[i].is_output() && preset != initial_input_.end()) initial = preset->second;
    for (int32_t k = 0; k < block; ++k) buffers_[i][k] = initial;
  }
}

void Instance::open() {
  if (record_ == nullptr || open_) return;
  dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, config_.sample_rate);
  dispatch(MOD_SET_BLOCK_SIZE, 0, config_.block_size, nullptr, 0.0f);
  ReadDescriptions();
  AllocateBuffers();
  // Hand over buffer addresses and initial values before the module opens.
  for (int32_t i = 0; i < pin_count(); ++i) {
    const PinInfo& p = pins_[i];
    if (p.variable_ptr == nullptr) continue;
    if (p.is_audio()) {
      *static_cast<float**>(p.variable_ptr) = buffers_[i];
    } else if (!p.is_output()) {
      WriteVariable(p, DefaultSampleValue(p));
    }
  }
  auto* rec = static_cast<TQModuleRecord*>(record_);
  process_function_ = reinterpret_cast<uintptr_t>(rec->process_function);
  open_ = true;
  dispatch(MOD_OPEN);
  if (config_.initial_reports) QueueInitialReports();
}

void Instance::QueueInitialReports() {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < pin_count(); ++i) {
    if (!pins_[i].is_output() && pins_[i].datatype >= 0) order.push_back(i);
  }
  // assign() from the vector's own reverse iterators would overwrite its
  // front before reading it; reverse in place.
  if (config_.reverse_initial_reports) std::reverse(order.begin(), order.end());
  for (int32_t i : order) {
    auto it = initial_status_.find(i);
    post_status(clock_, i, it == initial_status_.end() ? ST_STATIC : it->second);
  }
}

void Instance::close() {
  if (record_ == nullptr || closed_) return;
  dispatch(MOD_CLOSE);
}

float* Instance::buffer(int32_t pin) {
  if (pin < 0 || pin >= static_cast<int32_t>(buffers_.size())) return nullptr;
  return buffers_[pin];
}

void Instance::fill(int32_t pin, float value) {
  float* b = buffer(pin);
  if (b == nullptr) return;
  for (int32_t k = 0; k < config_.block_size; ++k) b[k] = value;
}

void Instance::WriteVariable(const PinInfo& p, double value) {
  if (p.variable_ptr == nullptr) return;
  switch (p.datatype) {
    case DT_ENUM: {
      const int16_t v = static_cast<int16_t>(std::lround(value));
      std::memcpy(p.variable_ptr, &v, sizeof v);
      break;
    }
    case DT_BOOL: {
      const uint8_t v = value != 0.0 ? 1 : 0;
      std::memcpy(p.variable_ptr, &v, sizeof v);
      break;
    }
    case DT_FLOAT: {
      const float v = static_cast<float>(value);
      std::memcpy(p.variable_ptr, &v, sizeof v);
      break;
    }
    case DT_INT: {
      const int32_t v = static_cast<int32_t>(std::lround(value));
      std::memcpy(p.variable_ptr, &v, sizeof v);
      break;
    }
    default:
      break;
  }
}

void Instance::write_value(int32_t pin, double value) {
  if (pin < 0 || pin >= pin_count()) return;
  WriteVariable(pins_[pin], value);
}

void Instance::post_status(uint32_t clock, int32_t pin, int32_t status) {
  QueuedEvent q;
  q.event.time_stamp = clock;
  q.event.event_type = EV_PIN_STATUS;
  q.event.int_parm1 = status;
  q.event.ptr_parm = pin;
  queue_.emplace(clock, q);
}

void Instance::post_value(uint32_t clock, int32_t pin, double value, int32_t status) {
  QueuedEvent q;
  q.event.time_stamp = clock;
  q.event.event_type = EV_PIN_STATUS;
  q.event.int_parm1 = status;
  q.event.ptr_parm = pin;
  q.has_value = true;
  q.value = value;
  queue_.emplace(clock, q);
}

void Instance::post_event(const TQEvent& e) {
  QueuedEvent q;
  q.event = e;
  q.event.next = nullptr;
  queue_.emplace(e.time_stamp, q);
}

void Instance::Deliver(QueuedEvent& q) {
  if (q.has_value && q.event.event_type == EV_PIN_STATUS && q.event.ptr_parm >= 0 &&
      q.event.ptr_parm < pin_count()) {
    WriteVariable(pins_[static_cast<size_t>(q.event.ptr_parm)], q.value);
  }
  sleeping_ = false;  // an event for the instance wakes it
  auto* rec = static_cast<TQModuleRecord*>(record_);
  const uint32_t saved = clock_;
  clock_ = q.event.time_stamp;
  TQEvent e = q.event;  // the host's copy, delivered by address
  // No stretch is being processed: the module may write no buffer element.
  if (config_.checks) SnapshotBuffers();
  const int64_t allowed = e.event_type == EV_PIN_STATUS ? PinChangeAllocations() : 0;
  BeginCall();
  const int64_t made = AllocationsOf([&] { rec->event_function(rec->object, &e); });
  EndCall("event function");
  CheckAllocations(made, allowed, "event function");
  if (config_.checks) CheckBuffers(0, 0, "event function");
  clock_ = saved;
}

void Instance::DeliverDue(uint32_t up_to) {
  // Events due at or before `up_to` (as offsets from the block start, so
  // that the 32-bit clock may wrap), in time order, posting order kept.
  for (;;) {
    if (closed_ || queue_.empty()) return;
    auto it = queue_.begin();
    // Smallest signed offset from the block start first, so that a late
    // event (stamped before the block) comes before those of the block.
    for (auto j = queue_.begin(); j != queue_.end(); ++j) {
      if (static_cast<int32_t>(j->first - block_start_) < static_cast<int32_t>(it->first - block_start_)) it = j;
    }
    const uint32_t offset = it->first - block_start_;
    if (static_cast<int32_t>(offset) > static_cast<int32_t>(up_to - block_start_)) return;
    QueuedEvent q = it->second;
    queue_.erase(it);
    Deliver(q);
  }
}

void Instance::SnapshotBuffers() {
  for (size_t i = 0; i < storage_.size(); ++i) snapshot_[i] = storage_[i];
}

void Instance::CheckBuffers(int32_t start, int32_t count, const char* what) {
  const int32_t guard = config_.guard;
  for (size_t i = 0; i < storage_.size(); ++i) {
    if (storage_[i].empty()) continue;
    const bool output = pins_[i].is_output();
    for (size_t k = 0; k < storage_[i].size(); ++k) {
      const int32_t element = static_cast<int32_t>(k) - guard;
      const bool in_stretch = element >= start && element < start + count;
      if (output && in_stretch) continue;
      if (!SameBits(storage_[i][k], snapshot_[i][k])) {
        Violation(std::string(what) + ": wrote element " + std::to_string(element) + " of pin " +
                  std::to_string(i) + (output ? " outside its stretch" : " (an input)"));
        break;
      }
    }
    // Undo every stray write, so that one fault is reported once.
    for (size_t k = 0; k < storage_[i].size(); ++k) {
      const int32_t element = static_cast<int32_t>(k) - guard;
      if (!(output && element >= start && element < start + count)) storage_[i][k] = snapshot_[i][k];
    }
  }
}

void Instance::call_process(int32_t start, int32_t count) {
  // A single-entry module has no process function of its own for the host to call.
  if (!open_ || closed_ || library_.kind() != EntryKind::TwoEntry) return;
  auto* rec = static_cast<TQModuleRecord*>(record_);
  const auto f = reinterpret_cast<TQProcessFunction>(process_function_);
  if (config_.checks) SnapshotBuffers();
  process_calls.push_back({clock_, start, count, process_function_});
  in_process_ = true;
  BeginCall();
  if (on_process_call) on_process_call(true);
  const int64_t made = AllocationsOf([&] { f(rec->object, start, count); });
  if (on_process_call) on_process_call(false);
  EndCall("process function");
  in_process_ = false;
  CheckAllocations(made, 0, "process function");
  if (config_.checks) CheckBuffers(start, count, "process function");
}

void Instance::process_block(int32_t samples) {
  if (!open_ || closed_ || samples < 0) return;
  if (samples > config_.block_size) samples = config_.block_size;
  block_start_ = clock_;
  if (sleeping_ && queue_.empty()) {
    // Nothing can wake the module within this block: the host's whole cost
    // of a sleeping instance is this bookkeeping.
    slept_samples_ += samples;
    if (config_.hold_outputs) HoldOutputs(0, samples);
    clock_ = block_start_ + static_cast<uint32_t>(samples);
    return;
  }
  if (samples == 0) {
    DeliverDue(block_start_);
    if (!closed_ && !sleeping_) call_process(0, 0);
    return;
  }
  int32_t pos = 0;
  while (pos < samples) {
    DeliverDue(block_start_ + static_cast<uint32_t>(pos));
    if (closed_) return;
    // The stretch runs to the next queued event inside the block.
    int32_t end = samples;
    for (const auto& entry : queue_) {
      const int32_t offset = static_cast<int32_t>(entry.first - block_start_);
      if (offset > pos && offset < end) end = offset;
    }
    clock_ = block_start_ + static_cast<uint32_t>(pos);
    if (sleeping_) {
      slept_samples_ += end - pos;
      if (config_.hold_outputs) HoldOutputs(pos, end);
    } else {
      call_process(pos, end - pos);
      if (config_.hold_outputs) NoteHeldOutputs(end);
    }
    pos = end;
  }
  clock_ = block_start_ + static_cast<uint32_t>(samples);
}

void Instance::HoldOutputs(int32_t start, int32_t end) {
  for (int32_t i = 0; i < pin_count(); ++i) {
    if (!pins_[i].is_audio() || !pins_[i].is_output()) continue;
    std::fill(buffers_[i] + start, buffers_[i] + end, held_[i]);
  }
}

void Instance::NoteHeldOutputs(int32_t end) {
  if (end <= 0) return;
  for (int32_t i = 0; i < pin_count(); ++i) {
    if (pins_[i].is_audio() && pins_[i].is_output()) held_[i] = buffers_[i][end - 1];
  }
}

void Instance::run(int64_t samples) {
  while (samples > 0 && open_ && !closed_) {
    const int32_t n = samples < config_.block_size ? static_cast<int32_t>(samples) : config_.block_size;
    process_block(n);
    samples -= n;
  }
}

void Instance::clear_logs() {
  calls.clear();
  reports.clear();
  process_calls.clear();
  sleep_requests = 0;
  process_function_changes = 0;
}

intptr_t Instance::HostCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                                void* ptr, float opt) {
  // What the host allocates for its records is not the module's.
  const AllocationPause pause;
  Instance* instance = FindInstance(record);
  if (instance == nullptr) {
    // Not a record of ours: refuse, and blame the module being called.
    if (g_current != nullptr) g_current->Violation("host call with a record that is not the module's own");
    return 0;
  }
  if (g_current != nullptr && g_current != instance) {
    g_current->Violation("host call with another instance's record");
  }
  return instance->OnHostCall(opcode, index, value, ptr, opt);
}

intptr_t Instance::OnHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  calls.push_back({opcode, index, value, reinterpret_cast<uintptr_t>(ptr), opt, clock_, in_process_});
  switch (opcode) {
    case HC_SET_PIN_STATUS: {
      if (index < 0 || index >= pin_count()) {
        Violation("HC_SET_PIN_STATUS for pin " + std::to_string(index) + ", which does not exist");
        return 0;
      }
      StatusReport r{index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)), clock_};
      reports.push_back(r);
      if (on_report) on_report(r);
      return 0;
    }
    case HC_PIN_QUERY:
      return 0;
    case HC_GET_SAMPLE_CLOCK:
      return static_cast<intptr_t>(clock_);
    case HC_SEND_PIN_VALUE:
      return 0;
    case HC_GET_PIN_BUFFER:
      return reinterpret_cast<intptr_t>(buffer(index));
    case HC_GET_BUFFER_START_CLOCK:
      return static_cast<intptr_t>(block_start_);
    case HC_SLEEP:
      ++sleep_requests;
      if (!in_process_) Violation("HC_SLEEP outside a process function");
      sleeping_ = true;
      return 0;
    case HC_GET_PIN_COUNT:
      return HostPinCount();
    case HC_ADD_EVENT: {
      if (ptr == nullptr) {
        Violation("HC_ADD_EVENT without an event");
        return 0;
      }
      QueuedEvent q;
      std::memcpy(&q.event, ptr, sizeof q.event);
      q.event.next = nullptr;
      q.from_module = true;
      if (static_cast<int32_t>(q.event.time_stamp - clock_) < 0) {
        Violation("HC_ADD_EVENT for a clock in the past");
        q.event.time_stamp = clock_;
      }
      queue_.emplace(q.event.time_stamp, q);
      return 0;
    }
    case HC_PROCESS_FUNCTION_CHANGED: {
      ++process_function_changes;
      auto* rec = static_cast<TQModuleRecord*>(record_);
      process_function_ = reinterpret_cast<uintptr_t>(rec->process_function);
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace tqhost
