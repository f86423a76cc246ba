// A pass-through test module with one deliberate fault (TQ_FAULT), to show that the validator finds it.
#include <cfenv>
#include <cmath>
#include <vector>

#include "TQModule_base.h"
#include "tq_entry.h"
#include "pass_through_pins.h"

// TQ_FAULT: 0 none, 1 leaves the last sample of each stretch unwritten,
// 2 allocates in its process function, 3 outputs NaN, 4 outputs subnormals,
// 5 writes one sample past its stretch, 6 crashes while processing,
// 7 never returns from processing, 8 leaves the rounding mode changed,
// 9 writes into its input, 10 keeps its filter state in a variable all
// instances share, 11 stays NaN for good after a non-finite input,
// 12 answers 1 to an opcode it does not know, 13 dereferences the pointer
// of MOD_NOTIFY, 14 crashes on a status event for a pin it does not have,
// 15 leaks a block per instance, 16 writes a sample on an empty stretch,
// 17 never returns from processing at sample rates below 0.1 Hz,
// 18 gives its input a range text with one maximum,minimum pair instead of two,
// 19 adds a dither whose generator all instances share, unguarded, from any thread.
class Module : public TQModule_base {
 public:
  Module(TQHostCallback host_callback, int32_t host_context) : TQModule_base(host_callback, host_context) {}
  ~Module() override {
    if (TQ_FAULT != 15) delete[] open_scratch;
  }

  bool GetPinProperties(int32_t index, TQPinProperties* props) override {
    const bool described = DescribePassThroughPin(index, props, &in_signal, &out_signal);
    if (TQ_FAULT == 18 && index == 0) props->datatype_extra = "10,-10";
    return described;
  }
  void Open() override {
    TQModule_base::Open();
    open_scratch = new float[16];
    SetProcessFunction(&Module::process_copy);
  }
  intptr_t Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
    if (TQ_FAULT == 12 && opcode == 77) return 1;
    return TQModule_base::Dispatcher(opcode, index, value, ptr, opt);
  }
  void OnNotify(int32_t value, int32_t, void* ptr) override {
    if (TQ_FAULT == 13) *static_cast<volatile int32_t*>(ptr) = value;
  }
  void HandleEvent(TQEvent* e) override {
    if (TQ_FAULT == 14 && e->event_type == EV_PIN_STATUS) {
      // Trusts the pin index: a missing pin is a null pointer here.
      last_status = getPin(static_cast<int32_t>(e->ptr_parm))->getStatus();
    }
    TQModule_base::HandleEvent(e);
  }
  void OnPinStatusChange(TQPin*) override {
    if (TQPin* out = getPin(1)) out->TransmitStatusChange(SampleClock(), ST_STREAMING);
  }

  void TQ_CDECL process_copy(int32_t start, int32_t count) {
    if (in_signal == nullptr || out_signal == nullptr) return;
    const float* in = in_signal + start;
    float* out = out_signal + start;
    int32_t n = count;
    if (TQ_FAULT == 1 && n > 0) --n;
    if ((TQ_FAULT == 7 || (TQ_FAULT == 17 && !(SampleRate() >= 0.1f))) && count > 0) {
      while (forever) {
      }
    }
    if (TQ_FAULT == 10 || TQ_FAULT == 11) {
      Filter(in, out, count);
      return;
    }
    if (TQ_FAULT == 19) {
      Dither(in, out, count);
      return;
    }
    for (int32_t i = 0; i < n; ++i) out[i] = in[i];
    if (TQ_FAULT == 8) std::fesetround(FE_TOWARDZERO);
    if (TQ_FAULT == 9 && count > 0) in_signal[start] = 0.0f;
    if (TQ_FAULT == 16 && count == 0) out[0] = 0.25f;
    if (TQ_FAULT == 5) out[count] = 0.25f;
    if (TQ_FAULT == 2) scratch.push_back(1.0f);
    if (TQ_FAULT == 3 && count > 0) out[0] = NAN;
    if (TQ_FAULT == 4 && count > 0) out[0] = 1.0e-40f;
    if (TQ_FAULT == 6 && count > 0) *static_cast<volatile float*>(nullptr) = 0.0f;
  }

 private:
  // A one-pole smoother that passes non-finite samples by and flushes its
  // decay to zero. Variant 10 keeps its state in a static; variant 11 lets a
  // NaN or infinity into it, where it stays.
  void Filter(const float* in, float* out, int32_t count) {
    float& state = TQ_FAULT == 10 ? shared_state : own_state;
    for (int32_t i = 0; i < count; ++i) {
      if (TQ_FAULT != 11 && !std::isfinite(in[i])) {
        out[i] = in[i];
        continue;
      }
      state = 0.5f * in[i] + 0.5f * state;
      if (std::fabs(state) < 1.0e-30f) state = 0.0f;
      out[i] = state;
    }
  }

  // Input plus a dither of about 1e-6 from a generator kept in a static: a
  // counter that every instance steps, so each one's output depends on what
  // the others did, and instances on two threads race on it.
  static void Dither(const float* in, float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      dither_state = dither_state * 1664525u + 1013904223u;
      out[i] = in[i] + static_cast<float>(static_cast<int32_t>(dither_state)) * 4.6566e-16f;
    }
  }

  static float shared_state;
  static uint32_t dither_state;
  static volatile bool forever;
  float own_state = 0.0f;
  int last_status = 0;
  float* open_scratch = nullptr;
  float* in_signal = nullptr;
  float* out_signal = nullptr;
  std::vector<float> scratch;
};

float Module::shared_state = 0.0f;
uint32_t Module::dither_state = 1u;
volatile bool Module::forever = true;

namespace {
const TQModuleInfo kInfo = {"Faulty", "Faulty", "validator test module", true};
}

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)
