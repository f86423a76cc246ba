// The base class of a single-entry module: record, dispatcher, pins, own clock and event queue.
#pragma once

#include <stdint.h>

#include "tq_main_record.h"
#include "TQSinglePin.h"
#include "tq_interface.h"

namespace tqse {

// TQModule_base of the older single-entry form. It owns the TQMainRecord the
// host holds, keeps its own sample clock and a time-sorted queue of the
// events the host posts with MOD_ADD_EVENT, and cuts every block at those
// events itself: the host only calls the record's process-block function.
// The virtual slots keep the older order (pin change first, block entry at
// slot 2, event handling at slot 11); a module adds its process function as
// a further virtual and selects it with SetProcessFunction.
//
// Time stamps are compared as signed distances from the module's clock, so
// the 32-bit clock may wrap: a stamp up to 2^31 - 1 samples ahead is in the
// future, any other lies in the past and is handled as due now.
class TQModule_base {
 public:
  // A process function: handles `count` samples from element `start` of every buffer.
  typedef void (TQModule_base::*ProcessFunction)(int32_t start, int32_t count);
  // A delayed call scheduled with RunDelayed.
  typedef void (TQModule_base::*DelayedFunction)();

  explicit TQModule_base(TQMainHostCallback host_callback);
  TQModule_base(const TQModule_base&) = delete;
  TQModule_base& operator=(const TQModule_base&) = delete;

  // Slots 0 to 16, in the older order.
  virtual void OnPinChange(TQPin* pin);
  virtual ~TQModule_base();
  virtual void ProcessBlock(int32_t start, int32_t count);
  virtual int32_t Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  virtual void Open();
  virtual void Close();
  virtual void Reserved6(int32_t, int32_t);
  virtual void SetSampleRate(float rate);
  virtual void SetBlockSize(int32_t size);
  virtual float SampleRate();
  virtual int32_t BlockSize();
  virtual void HandleEvent(TQEvent* e);
  virtual bool GetPinProperties(int32_t index, TQPinProperties* props);
  virtual bool GetUniqueId(char* text);
  virtual bool GetName(char* text);
  virtual void Resume();
  virtual void OnEventData(uint32_t time_stamp, int32_t int_parm1);

  TQMainRecord* record() { return &m_record; }

  // Calls the host with the module's own record; 0 without a host callback.
  int32_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                   float opt = 0.0f);
  // The module's own clock: the clock of the next sample it processes.
  uint32_t SampleClock() const { return m_sample_clock; }
  // The pin with that index, or null (before open, or out of range).
  TQPin* getPin(int32_t index);
  int32_t PinCount() const { return m_pin_count; }

  // Queues a copy of the first five words of `e` (the MOD_ADD_EVENT rule:
  // after every queued event that is due no later). Type TQ_EV_DELAYED_CALL
  // is refused here: only RunDelayed queues it.
  void AddEvent(const TQEvent* e);

  template <class M>
  void SetProcessFunction(void (M::*f)(int32_t, int32_t)) {
    m_process_function = static_cast<ProcessFunction>(f);
  }
  template <class M>
  void RunDelayed(uint32_t time_stamp, void (M::*f)()) {
    QueueDelayed(time_stamp, static_cast<DelayedFunction>(f));
  }

 protected:
  // Copies `text` with its terminator when it fits TQ_MAIN_TEXT_ROOM; else false.
  static bool CopyText(char* buffer, const char* text);

 private:
  // What a delayed-call event's ptr_parm points at; owned by the queue.
  struct DelayedCall {
    TQModule_base* module;
    DelayedFunction function;
  };

  void process_nothing(int32_t start, int32_t count);
  void QueueDelayed(uint32_t time_stamp, DelayedFunction f);
  void Insert(TQEvent* node);
  static void FreeEvent(TQEvent* node);
  void FreePins();

  TQMainHostCallback m_host_callback;
  TQMainRecord m_record;
  float m_sample_rate = 44100.0f;
  int32_t m_block_size = 1024;
  TQPin* m_pins = nullptr;
  int32_t m_pin_count = 0;
  uint32_t m_sample_clock = 0;
  ProcessFunction m_process_function;
  TQEvent* m_event_queue = nullptr;  // sorted by due time; nodes are owned copies
};

}  // namespace tqse
