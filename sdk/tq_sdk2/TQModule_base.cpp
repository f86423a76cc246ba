// TQModule_base: the module record, the dispatcher, pin set-up, events and process-function switching.
#include "TQModule_base.h"

#include <assert.h>
#include <string.h>

#include <new>

namespace {

#if TQ_SDK_VERSION >= 2230
// The answer block of MOD_GET_PROCESS_REF: one per thread, shared by every
// instance of the library that thread asks. Each request overwrites the block
// of its own thread only, so a host that asks two instances on two threads at
// once reads each answer intact until that thread's next request. The
// address stays valid while the asking thread lives. Version 2120 does not
// answer the request and has no such block.
thread_local TQProcessRef t_process_ref;
#endif

static_assert(sizeof(TQModule_base::ProcessFunction) == 2 * sizeof(void*),
              "the two-word member-function layout");

}  // namespace

extern "C" intptr_t tq_module_dispatcher(void* record, int32_t opcode, int32_t index, int32_t value,
                                         void* ptr, float opt) {
  TQModule_base* module = TQModule_base::FromRecord(record);
  if (module == nullptr) return 0;
  return module->Dispatcher(opcode, index, value, ptr, opt);
}

extern "C" void tq_module_event(void* object, TQEvent* e) {
  if (object == nullptr || e == nullptr) return;
  static_cast<TQModule_base*>(object)->HandleEvent(e);
}

TQModule_base::TQModule_base(TQHostCallback host_callback, int32_t host_context)
    : m_host_callback(host_callback),
      m_record(),
      m_sample_rate(44100.0f),
      m_block_size(1024),
      m_pins(nullptr),
      m_process_function(&TQModule_base::process_nothing),
      m_pin_count(0) {
  memset(&m_record, 0, sizeof m_record);
  m_record.magic = TQ_MODULE_MAGIC;
  m_record.version = TQ_RECORD_VERSION;
  m_record.host_context = host_context;
  m_record.object = this;
  m_record.dispatcher = &tq_module_dispatcher;
  m_record.event_function = &tq_module_event;
  m_record.process_function = reinterpret_cast<TQProcessFunction>(CodeAddressOf(m_process_function));
}

TQModule_base::~TQModule_base() { FreePins(); }

void TQModule_base::FreePins() {
  // delete[] destroys the elements last to first.
  delete[] m_pins;
  m_pins = nullptr;
  m_pin_count = 0;
}

TQModule_base* TQModule_base::FromRecord(void* record) {
  if (record == nullptr) return nullptr;
  TQModuleRecord* r = static_cast<TQModuleRecord*>(record);
  if (r->magic != TQ_MODULE_MAGIC || r->object == nullptr) return nullptr;
  return static_cast<TQModule_base*>(r->object);
}

void TQModule_base::OnPinStatusChange(TQPin*) {}

void TQModule_base::HandleEvent(TQEvent* e) {
  // Every event before Open, or for a module without pins, is ignored: the
  // module is not ready for it and its handlers may rely on the pins.
  if (m_pins == nullptr) return;
  assert(e->time_stamp == SampleClock());
  switch (e->event_type) {
    case EV_PIN_STATUS: {
      // Events for a pin the module does not have, or for a host pin beyond
      // the descriptions, are ignored.
      if (e->ptr_parm < 0 || e->ptr_parm >= m_pin_count) return;
      TQPin* pin = &m_pins[e->ptr_parm];
      if (!pin->IsInitialised()) return;
      pin->OnStatusChange(e->int_parm1);
      break;
    }
    case EV_DATA:
      OnEventData(e->time_stamp, e->int_parm1, static_cast<int16_t>(e->int_parm2 & 0xFFFF));
      break;
    case EV_RUN_FUNCTION:
      CallCodeAddress(e->ptr_parm);
      break;
    default:
      break;
  }
}

intptr_t TQModule_base::Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float opt) {
  switch (opcode) {
    case MOD_OPEN:
      Open();
      return 0;
    case MOD_CLOSE:
      Close();
      delete this;
      return 1;
    case MOD_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case MOD_SET_BLOCK_SIZE:
      SetBlockSize(value);
      return 0;
    case MOD_GET_PIN_PROPERTIES: {
      if (ptr == nullptr) return 0;
      // The host's own record is filled in place; only the frame's own
      // description walk clears a record first.
      const bool described = GetPinProperties(index, static_cast<TQPinProperties*>(ptr));
      if (described) {
        // A patch-stored input must be private or a UI-communication pin.
        assert((((TQPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((TQPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || ((TQPinProperties*)ptr)->direction == DR_OUT || ( ( (TQPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0);
      }
      return described ? 1 : 0;
    }
    case MOD_RESUME:
      Resume();
#if TQ_SDK_VERSION >= 2230
      if (index > 0) ResumeWithIndex(index);
#endif
      return 0;
    case MOD_NOTIFY:
      OnNotify(value, index, ptr);
      return 0;
#if TQ_SDK_VERSION >= 2230
    case MOD_GET_PROCESS_REF:
      t_process_ref.count = 1;
      t_process_ref.ref_size = static_cast<int32_t>(sizeof m_process_function);
      t_process_ref.ref_address = &m_process_function;
      t_process_ref.abi_tag = TQ_ABI_TWO_WORD;
      return reinterpret_cast<intptr_t>(&t_process_ref);
#endif
    default:
      return 0;  // refused (7, 10) and unknown opcodes
  }
}

bool TQModule_base::SkipsDescription(const TQPinProperties& props) const {
#if TQ_SDK_VERSION >= 2230
  return (props.flags & IO_UI_COMMUNICATION) != 0 && (props.flags & IO_UI_DUAL) == 0;
#else
  (void)props;
  return false;
#endif
}

void TQModule_base::Open() {
  FreePins();  // a second MOD_OPEN rebuilds the pins instead of leaking them
  const intptr_t n = CallHost(HC_GET_PIN_COUNT);
  if (n <= 0 || n > 0x10000) return;
  m_pins = new (std::nothrow) TQPin[static_cast<size_t>(n)];
  if (m_pins == nullptr) return;  // treated as a module without pins
  m_pin_count = static_cast<int32_t>(n);

  // Each description is fetched before the walk asks whether the host's pins
  // are all taken, so the walk looks at one description past the last pin.
  TQPinProperties props;
  int32_t i = 0;
  int32_t j = 0;
  for (;; ++j) {
    if (!GetPinPropertiesCleared(j, &props) || i >= m_pin_count) break;
    if (!SkipsDescription(props)) {
      m_pins[i].Init(this, i, props.datatype, props.variable_ptr);
      ++i;
    }
  }
  GetPinPropertiesCleared(j - 1, &props);
  if (!SkipsDescription(props) && (props.flags & IO_DUPLICATE_LAST) != 0) {
    for (; i < m_pin_count; ++i) m_pins[i].Init(this, i, props.datatype, nullptr);
  }
  // Pins beyond the descriptions stay uninitialised; their events are ignored.
}

void TQModule_base::Close() {}
void TQModule_base::Reserved6(int32_t, int32_t) {}
void TQModule_base::SetSampleRate(float rate) { m_sample_rate = rate; }
void TQModule_base::SetBlockSize(int32_t size) { m_block_size = size; }
float TQModule_base::SampleRate() { return m_sample_rate; }
int32_t TQModule_base::BlockSize() { return m_block_size; }
bool TQModule_base::GetPinProperties(int32_t, TQPinProperties*) { return false; }
bool TQModule_base::Reserved12(int32_t) { return false; }
bool TQModule_base::Reserved13(int32_t) { return false; }
void TQModule_base::Resume() {}
#if TQ_SDK_VERSION >= 2230
void TQModule_base::ResumeWithIndex(int32_t) {}
#endif
void TQModule_base::OnEventData(unsigned, int32_t, int16_t) {}
void TQModule_base::OnNotify(int32_t, int32_t, void*) {}

intptr_t TQModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (m_host_callback == nullptr) return 0;
  return m_host_callback(&m_record, opcode, index, value, ptr, opt);
}

unsigned TQModule_base::SampleClock() {
  return static_cast<unsigned>(CallHost(HC_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
}

TQPin* TQModule_base::getPin(int32_t index) {
  assert(m_pins != 0);
  if (m_pins == nullptr || index < 0 || index >= m_pin_count) return nullptr;
  return &m_pins[index];
}

bool TQModule_base::FollowSettlingInput(int32_t input_pin, int32_t output_pin, int32_t& static_count) {
  // Pins the host does not keep are looked up by count: getPin asserts that pins exist.
  TQPin* input = input_pin < m_pin_count ? getPin(input_pin) : nullptr;
  TQPin* output = output_pin < m_pin_count ? getPin(output_pin) : nullptr;
  int32_t status = ST_ONE_OFF;
  if (input != nullptr) {
    status = input->getStatus();
    if (status < ST_STREAMING && input->getValueFloat() == 0.0f) status = ST_ONE_OFF;
  }
  if (output != nullptr) output->TransmitStatusChange(SampleClock(), status);
  if (status == ST_STREAMING) return true;
  static_count = BlockSize();
  return false;
}

bool TQModule_base::GetPinPropertiesCleared(int32_t index, TQPinProperties* props) {
  memset(props, 0, sizeof *props);
  return GetPinProperties(index, props);
}

void TQ_CDECL TQModule_base::process_nothing(int32_t, int32_t) {}

// Member-function references use the two-word layout {code address, or 1 plus
// the virtual-table offset; this-adjustment}. Modules derive singly, so the
// adjustment is 0 and the object is the address the host passes back.
intptr_t TQModule_base::ResolveCodeAddress(const void* member_words) {
  intptr_t words[2];
  memcpy(words, member_words, sizeof words);
  char* self = reinterpret_cast<char*>(this) + words[1];
  if ((words[0] & 1) == 0) return words[0];
  char* vtable = *reinterpret_cast<char**>(self);
  intptr_t address;
  memcpy(&address, vtable + (words[0] - 1), sizeof address);
  return address;
}

intptr_t TQModule_base::CodeAddressOf(ProcessFunction f) { return ResolveCodeAddress(&f); }
intptr_t TQModule_base::CodeAddressOf(DelayedFunction f) { return ResolveCodeAddress(&f); }

void TQModule_base::SetProcessMember(ProcessFunction f) {
  if (f == m_process_function) return;
  m_process_function = f;
  m_record.process_function = reinterpret_cast<TQProcessFunction>(CodeAddressOf(f));
  CallHost(HC_PROCESS_FUNCTION_CHANGED);
}

void TQModule_base::AddEvent(unsigned p_time_stamp, int32_t event_type, int32_t int_parm1,
                             int32_t int_parm2, intptr_t ptr_parm) {
  assert(p_time_stamp >= SampleClock());
  TQEvent e;
  e.time_stamp = p_time_stamp;
  e.event_type = event_type;
  e.int_parm1 = int_parm1;
  e.int_parm2 = int_parm2;
  e.ptr_parm = ptr_parm;
  e.next = nullptr;
  CallHost(HC_ADD_EVENT, 0, 0, &e);
}

void TQModule_base::RunDelayedMember(unsigned p_time_stamp, DelayedFunction f) {
  AddEvent(p_time_stamp, EV_RUN_FUNCTION, 0, 0, CodeAddressOf(f));
}

void TQModule_base::CallCodeAddress(intptr_t address) {
  if (address == 0) return;
  if ((address & 1) != 0) {
    // 1 plus an offset into the virtual table: call the virtual found there.
    char* vtable = *reinterpret_cast<char**>(this);
    memcpy(&address, vtable + (address - 1), sizeof address);
  }
  typedef void (*FreeCall)(TQModule_base*);
  reinterpret_cast<FreeCall>(address)(this);
}
