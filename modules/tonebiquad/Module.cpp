// Tonebiquad: pin table, status handling and the per-sample filter loop.
#include "Module.h"

#include <math.h>
#include <string.h>

#include "tq_entry.h"

namespace {

constexpr int kSignalPin = 0;
constexpr int kOutputPin = 4;
constexpr int kPinCount = 5;

const TQModuleInfo kInfo = {
    "Tonebiquad",
    "Tonebiquad",
    "Tonebiquad by the TQ module team, https://tq-modules.example\n"
    "A tweaked Butterworth biquad with low-pass and high-pass behaviour.",
    true,
};

inline uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  struct Row {
    void* variable; int32_t direction; int32_t datatype; const char* name; const char* def;
    const char* extra;
  };
  const Row rows[kPinCount] = {
      // variable       direction  datatype     name         default  extra
      {&in_signal,      DR_IN,     DT_FSAMPLE,  "Signal",    "0",     nullptr},
      {&in_pitch,       DR_IN,     DT_FSAMPLE,  "Pitch",     "5",     nullptr},
      {&in_resonance,   DR_IN,     DT_FSAMPLE,  "Resonance", "5",     nullptr},
      {&filter_type,    DR_IN,     DT_ENUM,     "Type",      "1",     "LowPass=1,PhatPass=2,FormPass=3"},
      {&out_signal,     DR_OUT,    DT_FSAMPLE,  "Output",    nullptr, nullptr},
  };
  if (index < 0 || index >= kPinCount) return false;
  const Row& row = rows[index];
  props->variable_ptr = row.variable;
  props->direction = row.direction;
  props->datatype = row.datatype;
  props->name = row.name;
  props->default_value = row.def;
  props->datatype_extra = row.extra;
  props->flags = 0;
  return true;
}

void Module::Open() {
  sample_rate = SampleRate();
  max_cutoff = static_cast<float>(static_cast<double>(sample_rate) * tonebiquad::kMaxCutoffRatio);
  a0 = a1 = a2 = b1 = b2 = 0.0f;
  x1 = x2 = y1 = y2 = 0.0f;
  coeff_type = 0;
  TQModule_base::Open();
  SetProcessFunction(&Module::process_filter);
}

void Module::OnPinStatusChange(TQPin*) {
  TQPin* signal = getPin(kSignalPin);
  TQPin* out = getPin(kOutputPin);
  if (signal == nullptr || out == nullptr) return;  // the host reports fewer pins than described
  int status = signal->getStatus();
  if (status < ST_STREAMING && signal->getValueFloat() == 0.0f) status = ST_ONE_OFF;
  out->TransmitStatusChange(SampleClock(), status);
  if (status == ST_STREAMING) {
    SetProcessFunction(&Module::process_filter);
  } else {
    static_count = BlockSize();
    SetProcessFunction(&Module::process_filter_then_sleep);
  }
}

void TQ_CDECL Module::process_filter(int32_t start, int32_t count) {
  if (in_signal == nullptr || in_pitch == nullptr || in_resonance == nullptr ||
      out_signal == nullptr || count <= 0) {
    return;
  }
  // The type is a pin value: it changes only between calls. Any other value
  // than the three types leaves output and state alone.
  switch (filter_type) {
    case kLowPass: FilterStretch<kLowPass>(start, count); break;
    case kPhatPass: FilterStretch<kPhatPass>(start, count); break;
    case kFormPass: FilterStretch<kFormPass>(start, count); break;
    default: return;
  }
  ClearHistoryIfNotFinite();
}

void TQ_CDECL Module::process_filter_then_sleep(int32_t start, int32_t count) {
  process_filter(start, count);
  static_count -= count;
  if (static_count <= 0) CallHost(HC_SLEEP);
}

void Module::StoreCoefficients(const BiquadCoefficients& k) {
  cutoff = k.cutoff;
  damping = k.damping;
  cot_w = k.cot_w;
  a0 = k.a0;
  a1 = k.a1;
  a2 = k.a2;
  b1 = k.b1;
  b2 = k.b2;
}

template <int kType>
void Module::FilterStretch(int32_t start, int32_t count) {
  const float* signal = in_signal + start;
  const float* pitch = in_pitch + start;
  const float* resonance = in_resonance + start;
  float* out = out_signal + start;

  const float rate = sample_rate;
  const float top = max_cutoff;
  BiquadCoefficients k{cutoff, damping, cot_w, a0, a1, a2, b1, b2};
  bool have_coefficients = coeff_type == kType;
  uint32_t pitch_bits = coeff_pitch_bits;
  uint32_t resonance_bits = coeff_resonance_bits;
  float hx1 = x1, hx2 = x2, hy1 = y1, hy2 = y2;

  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = Bits(pitch[i]);
    const uint32_t r = Bits(resonance[i]);
    if (!have_coefficients || p != pitch_bits || r != resonance_bits) {
      k = tonebiquad::ComputeCoefficients<kType>(pitch[i], resonance[i], rate, top);
      pitch_bits = p;
      resonance_bits = r;
      have_coefficients = true;
    }
    const float x = signal[i];
    const float y = static_cast<float>(static_cast<double>(k.a0) * x + static_cast<double>(k.a1) * hx1 +
                                       static_cast<double>(k.a2) * hx2 - static_cast<double>(k.b1) * hy1 -
                                       static_cast<double>(k.b2) * hy2);
    out[i] = y;
    hx2 = hx1;
    hx1 = x;
    hy2 = hy1;
    hy1 = y;
  }

  StoreCoefficients(k);
  coeff_type = kType;
  coeff_pitch_bits = pitch_bits;
  coeff_resonance_bits = resonance_bits;
  x1 = hx1;
  x2 = hx2;
  y1 = hy1;
  y2 = hy2;
}

void Module::ClearHistoryIfNotFinite() {
  // An unstable setting or a non-finite input would otherwise keep the
  // output at NaN until the module is opened again.
  if (isfinite(x1) && isfinite(x2) && isfinite(y1) && isfinite(y2)) return;
  x1 = x2 = y1 = y2 = 0.0f;
}
