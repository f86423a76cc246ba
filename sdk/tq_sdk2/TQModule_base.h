// The base class of every module: record, dispatcher, pin set-up, process-function switching.
#pragma once

#include <stdint.h>

#include "TQPin.h"
#include "tq_interface.h"

// The frame version is chosen per deliverable at compile time.
#ifndef TQ_SDK_VERSION
#define TQ_SDK_VERSION 2230
#endif
#if TQ_SDK_VERSION != 2230 && TQ_SDK_VERSION != 2120
#error "TQ_SDK_VERSION must be 2230 or 2120"
#endif

// The host calls process functions as free C functions (object, start, count).
// On i686 Windows GCC gives member functions the thiscall convention; process
// functions and delayed calls are declared with TQ_CDECL so that their code
// address can be called directly as a free function on every target.
#if defined(_WIN32) && defined(__i386__)
#define TQ_CDECL __attribute__((cdecl))
#else
#define TQ_CDECL
#endif

// TQModule_base owns the TQModuleRecord the host holds and turns the host's
// requests into virtual operations. A module derives from it (single
// inheritance, so the object and the base share one address), describes its
// pins in GetPinProperties, and selects process functions with
// SetProcessFunction. The virtual slots keep the host application's order;
// ResumeWithIndex exists only in frame version 2230.
class TQModule_base {
 public:
  // A process function: handles `count` samples from element `start` of every buffer.
  typedef void (TQ_CDECL TQModule_base::*ProcessFunction)(int32_t start, int32_t count);
  // A delayed call (EV_RUN_FUNCTION).
  typedef void (TQ_CDECL TQModule_base::*DelayedFunction)();

  TQModule_base(TQHostCallback host_callback, int32_t host_context);
  TQModule_base(const TQModule_base&) = delete;
  TQModule_base& operator=(const TQModule_base&) = delete;

  // Slots 0 to 17, in the host application's order.
  virtual ~TQModule_base();
  virtual void OnPinStatusChange(TQPin* pin);
  virtual void HandleEvent(TQEvent* e);
  virtual intptr_t Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  virtual void Open();
  virtual void Close();
  virtual void Reserved6(int32_t, int32_t);
  virtual void SetSampleRate(float rate);
  virtual void SetBlockSize(int32_t size);
  virtual float SampleRate();
  virtual int32_t BlockSize();
  virtual bool GetPinProperties(int32_t index, TQPinProperties* props);
  virtual bool Reserved12(int32_t);
  virtual bool Reserved13(int32_t);
  virtual void Resume();
#if TQ_SDK_VERSION >= 2230
  virtual void ResumeWithIndex(int32_t index);
#endif
  virtual void OnEventData(unsigned time_stamp, int32_t data, int16_t extra);
  virtual void OnNotify(int32_t value, int32_t index, void* ptr);

  // The record the host holds; makeModule answers its address.
  TQModuleRecord* Record() { return &m_record; }
  // The module object behind a record, or null when it is not a module record.
  static TQModule_base* FromRecord(void* record);

  // Host services. CallHost answers 0 without calling when there is no callback.
  intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  unsigned SampleClock();

  // Pin `index`, or null when there is no such pin (before Open, or out of range).
  TQPin* getPin(int32_t index);
  int32_t PinCount() const { return m_pin_count; }

  bool GetPinPropertiesCleared(int32_t index, TQPinProperties* props);

  // The settle-and-sleep countdown of a counting process function: takes
  // `count` samples off `static_count` and asks the host to sleep once it is
  // used up, and again on every later call. The count stops at zero, so a
  // host that keeps calling cannot wrap it around and lose the requests.
  void CountDownToSleep(int32_t& static_count, int32_t count) {
    if (static_count > 0 && count > 0) static_count -= count;
    if (static_count <= 0) CallHost(HC_SLEEP);
  }

  // The status rule of a module whose output follows one audio input and
  // settles when that input rests: the output takes the input's status, but
  // ST_ONE_OFF while the input is static at exactly 0.0 or missing (a host
  // that keeps fewer pins). Transmits the status on `output_pin` when the host
  // keeps that pin and, unless the output streams, restarts `static_count`
  // at one block for CountDownToSleep. Answers true while the output streams;
  // the caller then installs its streaming process function, otherwise its
  // counting one. Called from OnPinStatusChange.
  bool FollowSettlingInput(int32_t input_pin, int32_t output_pin, int32_t& static_count);

  template <class M>
  void SetProcessFunction(void (TQ_CDECL M::*f)(int32_t, int32_t)) {
    SetProcessMember(static_cast<ProcessFunction>(f));
  }
  ProcessFunction GetProcessFunction() const { return m_process_function; }

  void AddEvent(unsigned p_time_stamp, int32_t event_type, int32_t int_parm1, int32_t int_parm2,
                intptr_t ptr_parm);
  template <class M>
  void RunDelayed(unsigned p_time_stamp, void (TQ_CDECL M::*f)()) {
    RunDelayedMember(p_time_stamp, static_cast<DelayedFunction>(f));
  }

  // The code address a member-function reference leads to on this object.
  intptr_t CodeAddressOf(ProcessFunction f);
  intptr_t CodeAddressOf(DelayedFunction f);

  // The do-nothing process function selected at construction.
  void TQ_CDECL process_nothing(int32_t start, int32_t count);

 private:
  void SetProcessMember(ProcessFunction f);
  void RunDelayedMember(unsigned p_time_stamp, DelayedFunction f);
  intptr_t ResolveCodeAddress(const void* member_words);
  void CallCodeAddress(intptr_t address);
  void FreePins();
  bool SkipsDescription(const TQPinProperties& props) const;

  TQHostCallback m_host_callback;
  TQModuleRecord m_record;
  float m_sample_rate;
  int32_t m_block_size;
  TQPin* m_pins;
  ProcessFunction m_process_function;
  int32_t m_pin_count;  // elements of m_pins; 0 before Open
};

// Static thunks placed in every TQModuleRecord.
extern "C" intptr_t tq_module_dispatcher(void* record, int32_t opcode, int32_t index, int32_t value,
                                         void* ptr, float opt);
extern "C" void tq_module_event(void* object, TQEvent* e);
