// A test-only single-entry module with one pin of each data type that reports every event, value and call.
#include <string.h>

#include "TQSingleModule_base.h"
#include "tq_main_entry.h"
#include "single_entry_probe.h"

namespace {

using namespace seprobe;

// Module whose pins cover every data type; each event, stored value and process call becomes a
// host call with opcode kLogOpcode + a Log code, which the host tests read back in order.
class Probe : public tqse::TQModule_base {
 public:
  explicit Probe(TQMainHostCallback host_callback) : TQModule_base(host_callback) {}

  void Open() override {
    // Every block then reports kProcess and fills "Out". The base Open runs after the selection;
    // in the frame tests it takes the host clock and builds one pin per description.
    SetProcessFunction(&Probe::process_probe);
    TQModule_base::Open();
  }

  bool GetPinProperties(int32_t index, TQPinProperties* props) override {
    struct Row {
      void* variable; int32_t direction; int32_t datatype; const char* name; const char* def;
      const char* extra;
    };
    // Rows are indexed by the seprobe::Pin numbers, so their order must match that enum. "Label"
    // has no variable, so its values go back to the host as HC_OP_2 instead of being stored.
    const Row rows[kPinCount] = {
        // variable  direction     datatype    name      default  extra
        {&in,        DR_IN,        DT_FSAMPLE, "In",     "0",     nullptr},
        {&out,       DR_OUT,       DT_FSAMPLE, "Out",    nullptr, nullptr},
        {&choice,    DR_IN,        DT_ENUM,    "Choice", "1",     "A,B,C"},
        {&on,        DR_IN,        DT_BOOL,    "Switch", "0",     nullptr},
        {&level,     DR_PARAMETER, DT_FLOAT,   "Level",  "0.5",   nullptr},
        {&count,     DR_IN,        DT_INT,     "Count",  "3",     nullptr},
        {nullptr,    DR_IN,        DT_TEXT,    "Label",  "",      nullptr},
    };
    if (props == nullptr || index < 0 || index >= kPinCount) return false;
    const Row& row = rows[index];
    props->variable_ptr = row.variable;
    props->direction = row.direction;
    props->datatype = row.datatype;
    props->name = row.name;
    props->default_value = row.def;
    props->datatype_extra = row.extra;
    return true;
  }

  bool GetUniqueId(char* text) override { return CopyText(text, "SE Probe 1"); }
  bool GetName(char* text) override { return CopyText(text, "SE Probe"); }

  // Reports the event as it arrived, then lets the frame handle it.
  void HandleEvent(TQEvent* e) override {
    // Both reports come before the frame handles the event, so the tests see kEvent and
    // kEventValue ahead of the kPinChange it causes. For EV_PIN_STATUS, ptr_parm carries the pin
    // index.
    Log(kEvent, e->event_type, e->int_parm1, e->time_stamp);
    Log(kEventValue, static_cast<int32_t>(e->ptr_parm), e->int_parm2, SampleClock());
    TQModule_base::HandleEvent(e);
  }

  // Reports the status and what the frame stored in the pin's variable.
  void OnPinChange(tqse::TQPin* pin) override {
    // Runs after the frame has stored the value, so the reported bits show what the variable now
    // holds.
    Log(kPinChange, pin->getIndex(), pin->getStatus(), VariableBits(pin->getIndex()));
  }

  virtual void process_probe(int32_t start, int32_t samples) {
    Log(kProcess, start, samples, SampleClock());
    // Without both buffers only the report is made. Otherwise out = in + level over [start, start
    // + samples); with in 1.0 and level 0.5 that gives 1.5, as the event-order test expects.
    if (in == nullptr || out == nullptr) return;
    for (int32_t i = start; i < start + samples; ++i) out[i] = in[i] + level;
  }

 private:
  void Log(int32_t code, int32_t index, int32_t value, uint32_t word) {
    // The 32-bit word travels widened in ptr; the test's Reported cuts it back to 32 bits.
    CallHost(kLogOpcode + code, index, value, reinterpret_cast<void*>(static_cast<uintptr_t>(word)));
  }

  uint32_t VariableBits(int32_t pin) const {
    uint32_t bits = 0;
    switch (pin) {
      // choice is int16_t and is sign-extended through int32_t, so -2 reads 0xFFFFFFFE. Audio and
      // text pins fall to default and report 0.
      case kChoice: bits = static_cast<uint32_t>(static_cast<int32_t>(choice)); break;
      case kSwitch: bits = on; break;
      case kLevel: memcpy(&bits, &level, sizeof bits); break;
      case kCount: bits = static_cast<uint32_t>(count); break;
      default: break;
    }
    return bits;
  }

  float* in = nullptr;
  float* out = nullptr;
  int16_t choice = 0;
  uint8_t on = 0;
  float level = 0.0f;
  int32_t count = 0;
};

}  // namespace

TQ_DEFINE_MAIN_ENTRY(Probe)
