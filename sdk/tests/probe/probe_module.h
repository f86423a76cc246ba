// The frame probe: a test module that reports every frame call to its host and misbehaves on command.
#pragma once

#include "TQModule_base.h"
#include "probe_protocol.h"

// ProbeBase holds the pin variables and a few further members, so that the
// process functions of the derived class read members at several offsets
// from `this` (a wrong object pointer shows in their output). It declares
// one virtual delayed call that FrameProbe overrides.
class ProbeBase : public TQModule_base {
 public:
  ProbeBase(TQHostCallback host_callback, int32_t host_context);
  virtual void TQ_CDECL virtual_mark();

 protected:
  void Log(int32_t code, int32_t index = 0, int32_t value = 0, intptr_t ptr = 0, float opt = 0.0f);

  TQHostCallback m_callback;  // kept for the calls with a wrong record
  float* in_a = nullptr;
  float* out = nullptr;
  int16_t m_mode = 0;
  float m_level = 0.0f;
  uint8_t m_flag = 0;
  int32_t m_table = probe::kTableTypes;
  double m_padding[3] = {0.0, 0.0, 0.0};
  float m_gain = probe::kGain;
  float m_offset = probe::kOffset;
};

// FrameProbe overrides every virtual operation of the frame to report it,
// describes one of several pin tables, and carries out the actions that
// EV_DATA events (or MOD_NOTIFY) ask for. Built for both frame versions.
class FrameProbe : public ProbeBase {
 public:
  FrameProbe(TQHostCallback host_callback, int32_t host_context);
  ~FrameProbe() override;

  void OnPinStatusChange(TQPin* pin) override;
  void Open() override;
  void Close() override;
  void SetSampleRate(float rate) override;
  void SetBlockSize(int32_t size) override;
  bool GetPinProperties(int32_t index, TQPinProperties* props) override;
  void Resume() override;
#if TQ_SDK_VERSION >= 2230
  void ResumeWithIndex(int32_t index) override;
#endif
  void OnEventData(unsigned time_stamp, int32_t data, int16_t extra) override;
  void OnNotify(int32_t value, int32_t index, void* ptr) override;
  void TQ_CDECL virtual_mark() override;

  void TQ_CDECL delayed_mark();
  void TQ_CDECL process_scale(int32_t start, int32_t count);
  void TQ_CDECL process_sleep(int32_t start, int32_t count);
  void TQ_CDECL process_write_after(int32_t start, int32_t count);
  void TQ_CDECL process_write_before(int32_t start, int32_t count);
  void TQ_CDECL process_write_input(int32_t start, int32_t count);
  void TQ_CDECL process_mxcsr(int32_t start, int32_t count);
  void TQ_CDECL process_x87(int32_t start, int32_t count);
  void TQ_CDECL process_foreign_record(int32_t start, int32_t count);
  void TQ_CDECL process_other_instance(int32_t start, int32_t count);
  virtual void TQ_CDECL process_virtual(int32_t start, int32_t count);
  void TQ_CDECL process_allocate(int32_t start, int32_t count);

 private:
  void Act(int32_t action, int32_t extra);
  void SelectProcess(int32_t which);
  void ProbePin(int32_t index);
  void ReportSlots();
  void CallWithCopiedRecord();

  void* m_previous_record;  // the record of the instance made before this one
  int32_t m_pin_change_allocations = 0;
};
