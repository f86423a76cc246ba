// The host model: buffers, clock, event queue, block cutting, sleep, status reports and the host callback.
#include "tqhost/instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "current_call.h"
#include "tqhost/allocations.h"
#include "tqhost/call_checks.h"
#include "tqhost/pin_text.h"
#include "tqhost/single_entry_instance.h"

namespace tqhostlib {

namespace {

// Finds the instance behind the record a module passes to the host callback.
std::mutex g_registry_mutex;
// A function-local static, so the map exists before any first use, whatever the order of static
// initialisation.
std::unordered_map<void*, Instance*>& Registry() {
  static std::unordered_map<void*, Instance*> registry;
  return registry;
}

// Null when no live instance registered this record.
Instance* FindInstance(void* record) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = Registry().find(record);
  return it == Registry().end() ? nullptr : it->second;
}

// Guard pattern: a quiet NaN with a recognisable payload.
constexpr uint32_t kGuardBits = 0x7FC0DEADu;

// memcpy turns the bit pattern into a float without breaking aliasing rules.
float GuardValue() {
  float f;
  std::memcpy(&f, &kGuardBits, sizeof f);
  return f;
}

// An empty list to return by reference when checks are off.
const std::vector<std::string>& NoViolations() {
  static const std::vector<std::string> none;
  return none;
}

}  // namespace

thread_local Instance* g_current = nullptr;

// Single-entry libraries get their own instance type; kinds other than these two, and a null
// record from make_module, yield null.
std::unique_ptr<Instance> Instance::Create(Library& library, const InstanceConfig& config) {
  if (library.kind() == EntryKind::SingleEntry) return SingleEntryInstance::Create(library, config);
  if (library.kind() != EntryKind::TwoEntry) return nullptr;
  std::unique_ptr<Instance> instance(new Instance(library, config));
  instance->record_ = library.make_module()(0, 1, &Instance::HostCallback, config.host_context);
  if (instance->record_ == nullptr) return nullptr;
  instance->Register();
  return instance;
}

// The queue's room is reserved up front; the guard width is taken from the config only when checks
// are on.
Instance::Instance(Library& library, const InstanceConfig& config)
    : library_(library), config_(config), info_(library.info()) {
  queue_.reserve(kQueueRoom);
  if (config_.checks) {
    checks_.reset(new CallChecks(*this));
    guard_ = config_.guard;
  }
}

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
  // Without checks, violations are not recorded at all.
  if (checks_) checks_->Violation(text);
}

const std::vector<std::string>& Instance::violations() const {
  return checks_ ? checks_->violations() : NoViolations();
}

// A negative configured count means the allowance declared for the module's name is used.
int32_t Instance::PinChangeAllocations() const {
  if (config_.pin_change_allocations >= 0) return config_.pin_change_allocations;
  return DeclaredPinChangeAllocations(info_.name);
}

// CurrentCall makes this instance g_current for the call, so host callbacks made inside it skip
// the registry lookup.
intptr_t Instance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (record_ == nullptr || closed_) return 0;
  auto* rec = static_cast<TQModuleRecord*>(record_);
  const CurrentCall current(this);
  const auto call = [&] { return rec->dispatcher(record_, opcode, index, value, ptr, opt); };
  const intptr_t answer = checks_ ? checks_->RunDispatcher(call) : call();
  // After MOD_CLOSE the instance is neither open nor registered, so later dispatches answer 0
  // without calling the module.
  if (opcode == MOD_CLOSE) {
    closed_ = true;
    open_ = false;
    Unregister();
  }
  return answer;
}

// Asks for pin properties from index 0 upward until the module answers 0, at most 4096 pins; props
// is zeroed so fields the module leaves unset read as null, and null strings become empty.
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
    // A pin counts as UI-only when it has the UI communication flag without the dual flag.
    const bool ui_only = (p.flags & IO_UI_COMMUNICATION) && !(p.flags & IO_UI_DUAL);
    if (info_.sdk_version >= 2230 && ui_only) continue;
    pins_.push_back(p);
  }
  // A negative configured count keeps the described pins; a smaller one cuts the list; a larger
  // one pads it. With three pins, the last flagged IO_DUPLICATE_LAST, and 5 wanted, two copies of
  // that pin are added, each with no variable for the host to write.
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

// `occurrence` counts matches from 0 and is decremented only when the name matches, so occurrence
// 1 finds the second pin of that name.
int32_t Instance::find_pin(const std::string& name, int occurrence) const {
  for (int32_t i = 0; i < pin_count(); ++i) {
    if (pins_[i].name == name && occurrence-- == 0) return i;
  }
  return -1;
}

// All audio buffers live in one storage vector. Each audio pin gets a region of block plus two
// guard widths, rounded up to a whole number of lines; with a block of 64 and guard 4 the region
// is 72 floats before rounding.
void Instance::AllocateBuffers() {
  const size_t n = pins_.size();
  buffers_.assign(n, nullptr);
  const int32_t block = config_.block_size > 0 ? config_.block_size : 1;
  // Every region starts on a line of its own, so that the buffers of every
  // instance of a module lie alike whatever the heap gave.
  region_size_ = static_cast<size_t>(block + 2 * guard_);
  const size_t stride = (region_size_ + kLineFloats - 1) / kLineFloats * kLineFloats;
  size_t audio = 0;
  for (size_t i = 0; i < n; ++i) audio += pins_[i].is_audio() ? 1 : 0;
  // The whole storage starts as the guard value, so the floats around each buffer keep the pattern
  // until something writes them; one extra line leaves room to move the first region onto a line
  // boundary.
  storage_.assign(audio * stride + kLineFloats, GuardValue());
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage_.data());
  // How far, in floats, the storage start lies past a line boundary; the first region starts at
  // the next boundary.
  const size_t misalign = static_cast<size_t>(address % (kLineFloats * sizeof(float))) / sizeof(float);
  size_t next = misalign == 0 ? 0 : kLineFloats - misalign;
  for (size_t i = 0; i < n; ++i) {
    if (!pins_[i].is_audio()) continue;
    buffers_[i] = storage_.data() + next + guard_;
    next += stride;
    // Outputs start at 0; inputs start at the pin's default value, or at a value preset in
    // initial_input_.
    float initial = pins_[i].is_output() ? 0.0f
                                         : static_cast<float>(DefaultSampleValue(pins_[i]));
    auto preset = initial_input_.find(static_cast<int32_t>(i));
    if (!pins_[i].is_output() && preset != initial_input_.end()) initial = preset->second;
    for (int32_t k = 0; k < block; ++k) buffers_[i][k] = initial;
  }
  // outputs_ lists the audio output pins in pin order; held_ keeps one last sample for each, reset
  // to 0.
  outputs_.clear();
  for (size_t i = 0; i < n; ++i) {
    if (pins_[i].is_audio() && pins_[i].is_output()) outputs_.push_back(static_cast<int32_t>(i));
  }
  held_.assign(outputs_.size(), 0.0f);
  if (checks_) checks_->BuffersChanged();
}

// Audio pins get their buffer's address written into the module's pointer variable; non-audio
// inputs get their default value; outputs without audio are left alone.
void Instance::HandOverPins() {
  for (int32_t i = 0; i < pin_count(); ++i) {
    const PinInfo& p = pins_[i];
    if (p.variable_ptr == nullptr) continue;
    if (p.is_audio()) {
      *static_cast<float**>(p.variable_ptr) = buffers_[i];
    } else if (!p.is_output()) {
      WriteVariable(p, DefaultSampleValue(p));
    }
  }
}

// Descriptions must be read before buffers are allocated, since buffers are sized from pins_, and
// buffers must exist before their addresses are handed over.
void Instance::PrepareOpen() {
  dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, config_.sample_rate);
  dispatch(MOD_SET_BLOCK_SIZE, 0, config_.block_size, nullptr, 0.0f);
  ReadDescriptions();
  AllocateBuffers();
  // Buffer addresses and initial values are handed over before the module opens.
  HandOverPins();
}

// A second open, or an open without a record, does nothing; the process function and object are
// read from the record before MOD_OPEN is sent.
void Instance::open() {
  if (record_ == nullptr || open_) return;
  PrepareOpen();
  auto* rec = static_cast<TQModuleRecord*>(record_);
  process_ = rec->process_function;
  object_ = rec->object;
  open_ = true;
  dispatch(MOD_OPEN);
  if (config_.initial_reports) QueueInitialReports();
}

// Reports go to input pins that have a described datatype, so padded extras with datatype -1 get
// none; each carries the status preset in initial_status_, or ST_STATIC, stamped at the current
// clock.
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

// Null for an out-of-range pin and for any pin without an audio buffer.
float* Instance::buffer(int32_t pin) {
  if (pin < 0 || pin >= static_cast<int32_t>(buffers_.size())) return nullptr;
  return buffers_[pin];
}

// Fills the whole configured block, whatever length the last block had.
void Instance::fill(int32_t pin, float value) {
  float* b = buffer(pin);
  if (b == nullptr) return;
  for (int32_t k = 0; k < config_.block_size; ++k) b[k] = value;
}

// Converts to the width of the module's variable: enums to 16 bits and ints to 32 bits, both
// rounded half away from zero (2.5 becomes 3); bools to one byte; other datatypes are not written.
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

// The pin index travels in ptr_parm; no value is attached, so delivery only notifies.
void Instance::post_status(uint32_t clock, int32_t pin, int32_t status) {
  QueuedEvent q;
  q.event.time_stamp = clock;
  q.event.event_type = EV_PIN_STATUS;
  q.event.int_parm1 = status;
  q.event.ptr_parm = pin;
  queue_.emplace_back(clock, q);
}

// The value is written into the pin's variable at delivery, just before the module sees the event.
void Instance::post_value(uint32_t clock, int32_t pin, double value, int32_t status) {
  QueuedEvent q;
  q.event.time_stamp = clock;
  q.event.event_type = EV_PIN_STATUS;
  q.event.int_parm1 = status;
  q.event.ptr_parm = pin;
  q.has_value = true;
  q.value = value;
  queue_.emplace_back(clock, q);
}

// next is cleared so the queued copy links to nothing of the caller's.
void Instance::post_event(const TQEvent& e) {
  QueuedEvent q;
  q.event = e;
  q.event.next = nullptr;
  queue_.emplace_back(e.time_stamp, q);
}

// Any delivered event wakes a sleeping module; the clock reads the event's time stamp during the
// call and is restored afterwards.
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
  const CurrentCall current(this);
  const auto call = [&] { rec->event_function(object_, &e); };
  if (checks_) {
    // No stretch is being processed: the module may write no buffer element.
    const int64_t allowed = e.event_type == EV_PIN_STATUS ? PinChangeAllocations() : 0;
    checks_->Run(CallKind::EventFunction, 0, 0, allowed, call);
  } else {
    call();
  }
  clock_ = saved;
}

// Rescans the queue after every delivery, because the module may add events or close while
// handling one. Offsets wrap: with the block starting at 0xFFFFFFF0, an event stamped 5 has offset
// 21.
void Instance::DeliverDue(uint32_t up_to) {
  // Events due at or before `up_to` (as offsets from the block start, so
  // that the 32-bit clock may wrap), in time order, posting order kept.
  for (;;) {
    if (closed_ || queue_.empty()) return;
    auto it = queue_.begin();
    // Smallest signed offset from the block start first, so that a late
    // event (stamped before the block) comes before those of the block.
    for (auto j = queue_.begin(); j != queue_.end(); ++j) {
      // The strict comparison keeps the earliest-posted event among those with equal offsets.
      if (static_cast<int32_t>(j->first - block_start_) < static_cast<int32_t>(it->first - block_start_)) it = j;
    }
    const uint32_t offset = it->first - block_start_;
    if (static_cast<int32_t>(offset) > static_cast<int32_t>(up_to - block_start_)) return;
    QueuedEvent q = it->second;
    queue_.erase(it);
    Deliver(q);
  }
}

// process_ and object_ are copied first, so a process-function change announced during the call
// does not touch the call in progress.
void Instance::RunCheckedStretch(int32_t start, int32_t count) {
  const CurrentCall current(this);
  const TQProcessFunction f = process_;
  void* object = object_;
  checks_->Run(CallKind::ProcessFunction, start, count, 0, [&] { f(object, start, count); });
}

inline void Instance::RunStretch(int32_t start, int32_t count) {
  // The lean path: the module call and nothing else.
  if (checks_) return RunCheckedStretch(start, count);
  const CurrentCall current(this);
  process_(object_, start, count);
}

// Does nothing before open, after close, or in whole-block mode.
void Instance::call_process(int32_t start, int32_t count) {
  // A single-entry module has no process function of its own for the host to call.
  if (!open_ || closed_ || whole_blocks_) return;
  RunStretch(start, count);
}

// Counts the slept samples; with hold_outputs each output's stretch repeats its last held sample,
// otherwise buffers keep what they had.
void Instance::Sleep(int32_t start, int32_t count) {
  slept_samples_ += count;
  if (!config_.hold_outputs) return;
  for (size_t o = 0; o < outputs_.size(); ++o) {
    float* b = buffers_[static_cast<size_t>(outputs_[o])];
    std::fill(b + start, b + start + count, held_[o]);
  }
}

// Keeps the last sample of the stretch just run, index end - 1, for Sleep to repeat.
void Instance::NoteHeldOutputs(int32_t end) {
  if (!config_.hold_outputs || end <= 0) return;
  for (size_t o = 0; o < outputs_.size(); ++o) held_[o] = buffers_[static_cast<size_t>(outputs_[o])][end - 1];
}

// A block longer than the configured size is cut to it; the block's start clock is where the last
// one ended.
void Instance::process_block(int32_t samples) {
  if (whole_blocks_) {
    ProcessWholeBlock(samples);
    return;
  }
  if (!open_ || closed_ || samples < 0) return;
  if (samples > config_.block_size) samples = config_.block_size;
  block_start_ = clock_;
  if (queue_.empty()) {
    // Nothing to deliver and nothing to cut at: one stretch, or, for a
    // sleeping module, the host's whole cost is this bookkeeping.
    if (sleeping_) {
      Sleep(0, samples);
    } else {
      RunStretch(0, samples);
      NoteHeldOutputs(samples);
    }
    clock_ = block_start_ + static_cast<uint32_t>(samples);
    return;
  }
  CutBlock(samples);
}

// A zero-sample block still delivers the events due at its start and calls the module with a count
// of 0, unless it closed or sleeps.
void Instance::CutBlock(int32_t samples) {
  if (samples == 0) {
    DeliverDue(block_start_);
    if (!closed_ && !sleeping_) RunStretch(0, 0);
    return;
  }
  int32_t pos = 0;
  // Each pass delivers what is due, then runs up to the next event strictly after pos. With 64
  // samples and events at offsets 0 and 20, the module runs [0,20) and then [20,64); events at 64
  // or later stay queued.
  while (pos < samples) {
    DeliverDue(block_start_ + static_cast<uint32_t>(pos));
    if (closed_) return;
    // The stretch runs to the next queued event inside the block.
    int32_t end = samples;
    for (const auto& entry : queue_) {
      const int32_t offset = static_cast<int32_t>(entry.first - block_start_);
      if (offset > pos && offset < end) end = offset;
    }
    // The clock reads the stretch's start while the module runs it.
    clock_ = block_start_ + static_cast<uint32_t>(pos);
    if (sleeping_) {
      Sleep(pos, end - pos);
    } else {
      RunStretch(pos, end - pos);
      NoteHeldOutputs(end);
    }
    pos = end;
  }
  clock_ = block_start_ + static_cast<uint32_t>(samples);
}

void Instance::ProcessWholeBlock(int32_t) {}

// Splits the total into blocks of the configured size: 150 samples with blocks of 64 run as 64, 64
// and 22.
void Instance::run(int64_t samples) {
  while (samples > 0 && open_ && !closed_) {
    const int32_t n = samples < config_.block_size ? static_cast<int32_t>(samples) : config_.block_size;
    process_block(n);
    samples -= n;
  }
}

// The AllocationPause keeps host allocations out of the module's count; a record matching the
// current instance is found without taking the registry lock.
intptr_t Instance::HostCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                                void* ptr, float opt) {
  // What the host allocates for its records is not the module's.
  const AllocationPause pause;
  Instance* current = g_current;
  Instance* instance = current != nullptr && current->record_ == record ? current : FindInstance(record);
  if (instance == nullptr) {
    // Not a record of ours: refuse, and blame the module being called.
    if (current != nullptr) current->Violation("host call with a record that is not the module's own");
    return 0;
  }
  if (current != nullptr && current != instance) current->Violation("host call with another instance's record");
  return instance->OnHostCall(opcode, index, value, ptr, opt);
}

intptr_t Instance::OnHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (checks_) checks_->NoteHostCall(opcode, index, value, ptr, opt);
  switch (opcode) {
    case HC_SET_PIN_STATUS: {
      // Out-of-range pins are ignored; the report carries the pin, the status, ptr cut to 32 bits
      // and the current clock.
      if (index < 0 || index >= pin_count()) return 0;
      if (on_report) on_report({index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)), clock_});
      return 0;
    }
    case HC_GET_SAMPLE_CLOCK:
      return static_cast<intptr_t>(clock_);
    case HC_GET_PIN_BUFFER:
      return reinterpret_cast<intptr_t>(buffer(index));
    case HC_GET_BUFFER_START_CLOCK:
      return static_cast<intptr_t>(block_start_);
    case HC_SLEEP:
      sleeping_ = true;
      return 0;
    case HC_GET_PIN_COUNT:
      return pin_count();
    case HC_ADD_EVENT: {
      if (ptr == nullptr) return 0;
      QueuedEvent q;
      std::memcpy(&q.event, ptr, sizeof q.event);
      q.event.next = nullptr;
      // An event for a clock already past is delivered now.
      if (static_cast<int32_t>(q.event.time_stamp - clock_) < 0) q.event.time_stamp = clock_;
      // Queued at its possibly clamped time, so DeliverDue gives it on its next pass.
      queue_.emplace_back(q.event.time_stamp, q);
      return 0;
    }
    case HC_PROCESS_FUNCTION_CHANGED:
      // Rereads the process function from the record, so later stretches call the new one.
      process_ = static_cast<TQModuleRecord*>(record_)->process_function;
      return 0;
    default:
      // HC_PIN_QUERY, HC_SEND_PIN_VALUE and opcodes the host does not know.
      return 0;
  }
}

}  // namespace tqhostlib
