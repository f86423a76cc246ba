// The single-entry base: record set-up, the record's free functions, dispatcher, pins and the event queue.
#include "TQSingleModule_base.h"

#include <cstring>
#include <new>

#include "tq_layout.h"

namespace tqse {

namespace {

// Answers the module object a record points back to; a null record gives null, so the two record
// functions below then do nothing.
TQModule_base* ObjectOf(void* record) {
  return record == nullptr ? nullptr
                           : static_cast<TQModule_base*>(static_cast<TQMainRecord*>(record)->object);
}

// How far `time_stamp` lies ahead of `clock`; negative when it is past.
int32_t Ahead(uint32_t time_stamp, uint32_t clock) {
  // Unsigned subtraction wraps, and the cast reads the result as a signed distance. For example,
  // stamp 5 at clock 0xFFFFFFFE gives 7, and stamp 10 at clock 20 gives -10.
  return static_cast<int32_t>(time_stamp - clock);
}

}  // namespace

// The record's two functions: plain C functions with the default calling
// convention, as the host calls them.
extern "C" int32_t tqse_record_dispatcher(void* record, int32_t opcode, int32_t index, int32_t value,
                                          void* ptr, float opt) {
  TQModule_base* module = ObjectOf(record);
  if (module == nullptr) return 0;
  // The module's Dispatcher runs Close before the object is deleted. The record is a member of
  // that object, so the host must not use it after this call returns 1.
  if (opcode == MOD_CLOSE) {
    module->Dispatcher(MOD_CLOSE, index, value, ptr, opt);
    delete module;  // the record is gone with it
    return 1;
  }
  return module->Dispatcher(opcode, index, value, ptr, opt);
}

extern "C" void tqse_record_process_block(void* record, int32_t start, int32_t count) {
  TQModule_base* module = ObjectOf(record);
  if (module != nullptr) module->ProcessBlock(start, count);
}

// The process function starts as process_nothing, so blocks processed before SetProcessFunction
// still advance the clock and handle events.
TQModule_base::TQModule_base(TQMainHostCallback host_callback)
    : m_host_callback(host_callback), m_process_function(&TQModule_base::process_nothing) {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.magic = TQ_MAIN_MAGIC;
  m_record.dispatcher = &tqse_record_dispatcher;
  m_record.object = this;
  m_record.one = 1;
  m_record.process_block = &tqse_record_process_block;
}

TQModule_base::~TQModule_base() {
  // Events still queued are dropped; their copies (and delayed-call records) are ours.
  while (m_event_queue != nullptr) {
    TQEvent* node = m_event_queue;
    m_event_queue = node->next;
    FreeEvent(node);
  }
  FreePins();
}

void TQModule_base::FreePins() {
  delete[] m_pins;
  m_pins = nullptr;
  m_pin_count = 0;
}

void TQModule_base::FreeEvent(TQEvent* node) {
  // Only a delayed-call event owns what ptr_parm points at. For other types ptr_parm is a plain
  // value, such as a pin index, and is left alone.
  if (node->event_type == TQ_EV_DELAYED_CALL) delete reinterpret_cast<DelayedCall*>(node->ptr_parm);
  delete node;
}

int32_t TQModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (m_host_callback == nullptr) return 0;
  return m_host_callback(&m_record, opcode, index, value, ptr, opt);
}

TQPin* TQModule_base::getPin(int32_t index) {
  if (m_pins == nullptr || index < 0 || index >= m_pin_count) return nullptr;
  return &m_pins[index];
}

void TQModule_base::process_nothing(int32_t, int32_t) {}

void TQModule_base::OnPinChange(TQPin*) {}
void TQModule_base::Close() {}
void TQModule_base::Reserved6(int32_t, int32_t) {}
void TQModule_base::SetSampleRate(float rate) { m_sample_rate = rate; }
void TQModule_base::SetBlockSize(int32_t size) { m_block_size = size; }
float TQModule_base::SampleRate() { return m_sample_rate; }
int32_t TQModule_base::BlockSize() { return m_block_size; }
bool TQModule_base::GetPinProperties(int32_t, TQPinProperties*) { return false; }
bool TQModule_base::GetUniqueId(char*) { return false; }
bool TQModule_base::GetName(char*) { return false; }
void TQModule_base::OnEventData(uint32_t, int32_t) {}

// Resynchronises the module's own clock with the host's clock; queued events keep their stamps.
void TQModule_base::Resume() { m_sample_clock = static_cast<uint32_t>(CallHost(HC_GET_SAMPLE_CLOCK)); }

bool TQModule_base::CopyText(char* buffer, const char* text) {
  if (buffer == nullptr || text == nullptr) return false;
  const size_t size = std::strlen(text) + 1;
  // The size counts the terminator, so a text fits only when its length is at most
  // TQ_MAIN_TEXT_ROOM - 1.
  if (size > TQ_MAIN_TEXT_ROOM) return false;
  std::memcpy(buffer, text, size);
  return true;
}

// Unknown opcodes answer 0. The three queries answer 1 only when ptr is non-null and the override
// reports success.
int32_t TQModule_base::Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  switch (opcode) {
    case MOD_OPEN:
      Open();
      return 0;
    case MOD_CLOSE:
      Close();
      return 0;
    case MOD_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case MOD_SET_BLOCK_SIZE:
      SetBlockSize(value);
      return 0;
    case MOD_GET_UNIQUE_ID:
      return ptr != nullptr && GetUniqueId(static_cast<char*>(ptr)) ? 1 : 0;
    case MOD_GET_NAME:
      return ptr != nullptr && GetName(static_cast<char*>(ptr)) ? 1 : 0;
    case MOD_GET_PIN_PROPERTIES:
      return ptr != nullptr && GetPinProperties(index, static_cast<TQPinProperties*>(ptr)) ? 1 : 0;
    case MOD_ADD_EVENT:
      AddEvent(static_cast<const TQEvent*>(ptr));
      return 0;
    case MOD_RESUME:
      Resume();
      return 0;
    default:
      return 0;
  }
}

void TQModule_base::Open() {
  m_sample_clock = static_cast<uint32_t>(CallHost(HC_GET_SAMPLE_CLOCK));
  FreePins();  // a repeated open builds the pins anew
  TQPinProperties props;
  int32_t n = 0;
  // Descriptions are asked for from index 0 until the first refusal, so pin indices must be
  // contiguous. Zeroing props each time makes any field an override leaves unset read as 0.
  for (;;) {
    std::memset(&props, 0, sizeof props);
    if (!GetPinProperties(n, &props)) break;
    ++n;
  }
  // With no descriptions, m_pins stays null and getPin answers null for every index.
  if (n == 0) return;
  m_pins = new (std::nothrow) TQPin[static_cast<size_t>(n)];
  if (m_pins == nullptr) return;  // treated as a module without pins
  m_pin_count = n;
  for (int32_t i = 0; i < n; ++i) {
    std::memset(&props, 0, sizeof props);
    GetPinProperties(i, &props);
    m_pins[i].Init(this, i, props.datatype, props.variable_ptr);
  }
}

void TQModule_base::AddEvent(const TQEvent* e) {
  // A host event of the delayed-call type is refused, because FreeEvent would delete its ptr_parm
  // as a DelayedCall.
  if (e == nullptr || e->event_type == TQ_EV_DELAYED_CALL) return;
  TQEvent* node = new (std::nothrow) TQEvent;
  if (node == nullptr) return;  // the event is lost, the module goes on
  node->time_stamp = e->time_stamp;
  node->event_type = e->event_type;
  node->int_parm1 = e->int_parm1;
  node->int_parm2 = e->int_parm2;
  node->ptr_parm = e->ptr_parm;
  node->next = nullptr;
  Insert(node);
}

void TQModule_base::QueueDelayed(uint32_t time_stamp, DelayedFunction f) {
  DelayedCall* call = new (std::nothrow) DelayedCall{this, f};
  // The node is allocated only when the call record was; if either allocation fails, both are
  // freed and the call is silently lost.
  TQEvent* node = call == nullptr ? nullptr : new (std::nothrow) TQEvent;
  if (node == nullptr) {
    delete call;
    return;
  }
  *node = TQEvent{time_stamp, TQ_EV_DELAYED_CALL, 0, 0, reinterpret_cast<intptr_t>(call), nullptr};
  Insert(node);
}

void TQModule_base::Insert(TQEvent* node) {
  // After every node due no later, so equal time stamps keep posting order.
  const int32_t due = Ahead(node->time_stamp, m_sample_clock);
  TQEvent** link = &m_event_queue;
  while (*link != nullptr && Ahead((*link)->time_stamp, m_sample_clock) <= due) link = &(*link)->next;
  node->next = *link;
  *link = node;
}

void TQModule_base::ProcessBlock(int32_t start, int32_t count) {
  // A negative count is handled as an empty block.
  uint32_t left = count > 0 ? static_cast<uint32_t>(count) : 0;
  while (m_event_queue != nullptr) {
    TQEvent* node = m_event_queue;
    // Samples before the event: none when it is due now or past, at most
    // what is left of the block.
    const int32_t ahead = Ahead(node->time_stamp, m_sample_clock);
    // For example, at clock 100 with a 64-sample block and an event at 130, n is 30: samples 0 to
    // 29 run, the clock reaches 130 and the event is handled. The remaining 34 samples then run
    // from element 30. With the event at 200 instead, n is capped at 64 and the event waits for
    // the next block.
    uint32_t n = ahead > 0 ? static_cast<uint32_t>(ahead) : 0;
    if (n > left) n = left;
    if (n != 0) {
      (this->*m_process_function)(start, static_cast<int32_t>(n));
      m_sample_clock += n;
      left -= n;
      if (left == 0) return;  // the event waits for the next call
      start += static_cast<int32_t>(n);
    }
    // The node is unlinked before it is handled, so a handler that queues new events inserts them
    // into the rest of the queue.
    m_event_queue = node->next;
    HandleEvent(node);
    FreeEvent(node);
  }
  (this->*m_process_function)(start, static_cast<int32_t>(left));
  m_sample_clock += left;
}

void TQModule_base::HandleEvent(TQEvent* e) {
  switch (e->event_type) {
    case EV_PIN_STATUS: {
      // For this event type ptr_parm carries the pin index, and it is range-checked before use.
      TQPin* pin = e->ptr_parm >= 0 && e->ptr_parm < m_pin_count ? getPin(static_cast<int32_t>(e->ptr_parm))
                                                                 : nullptr;
      if (pin == nullptr) return;  // no such pin: ignored
      pin->SetStatus(e->int_parm1);
      pin->StoreValue(e->int_parm2);
      OnPinChange(pin);
      // A one-off status is seen only inside OnPinChange; afterwards the pin reads ST_STATIC
      // again.
      if (e->int_parm1 == ST_ONE_OFF) pin->SetStatus(ST_STATIC);
      return;
    }
    case EV_DATA:
      OnEventData(e->time_stamp, e->int_parm1);
      return;
    case TQ_EV_DELAYED_CALL: {
      DelayedCall* call = reinterpret_cast<DelayedCall*>(e->ptr_parm);
      // Clearing ptr_parm makes the FreeEvent that follows delete a null pointer instead of
      // freeing the call record a second time.
      e->ptr_parm = 0;  // freed here, not again with the node
      (call->module->*call->function)();
      delete call;
      return;
    }
    default:
      return;
  }
}

}  // namespace tqse
