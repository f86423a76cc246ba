// Tonebiquad: pin table, status handling and the per-sample filter loop.
#include "Module.h"

#include <math.h>
#include <string.h>

#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

constexpr int kSignalPin = 0;
constexpr int kOutputPin = 4;
constexpr int kPinCount = 5;

// "Type" entries and the values they give.
const char kFilterTypes[] = "LowPass=1,PhatPass=2,FormPass=3";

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

// True when none of the n samples of Pitch and Resonance differs from the
// given bits (one vectorized pass, no early exit).
inline bool SamplesRepeat(const float* pitch, const float* resonance, int32_t n, uint32_t pitch_bits,
                          uint32_t resonance_bits) {
  uint32_t differ = 0;
  for (int32_t i = 0; i < n; ++i) differ |= (Bits(pitch[i]) ^ pitch_bits) | (Bits(resonance[i]) ^ resonance_bits);
  return differ == 0;
}

// SamplesRepeat for a chunk, its first group looked at alone first: controls
// that move almost always differ there, and then the rest is not read.
inline bool ControlsRepeat(const float* pitch, const float* resonance, int32_t n, uint32_t pitch_bits,
                           uint32_t resonance_bits) {
  const int32_t head = n < tonebiquad::kGroup ? n : tonebiquad::kGroup;
  return SamplesRepeat(pitch, resonance, head, pitch_bits, resonance_bits) &&
         SamplesRepeat(pitch + head, resonance + head, n - head, pitch_bits, resonance_bits);
}

// True where the AVX2 form of the filter runs: AVX2 and FMA. Asked at open.
bool CanRunWideForm() {
#if TQ_HAVE_WIDE
  return TQCanRunWide() && __builtin_cpu_supports("fma") != 0;
#else
  return false;
#endif
}

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  // The host's record is filled in place: every field is written, the
  // unused ones as 0.
  const TQPinRow rows[kPinCount] = {
      // variable     direction datatype    name         default  extra         flags reserved
      {&in_signal,    DR_IN,    DT_FSAMPLE, "Signal",    "0",     nullptr,      0,    0},
      {&in_pitch,     DR_IN,    DT_FSAMPLE, "Pitch",     "5",     nullptr,      0,    0},
      {&in_resonance, DR_IN,    DT_FSAMPLE, "Resonance", "5",     nullptr,      0,    0},
      {&filter_type,  DR_IN,    DT_ENUM,    "Type",      "1",     kFilterTypes, 0,    0},
      {&out_signal,   DR_OUT,   DT_FSAMPLE, "Output",    nullptr, nullptr,      0,    0},
  };
  return TQFillPinProperties(rows, index, props);
}

void Module::Open() {
  wide = CanRunWideForm();
  sample_rate = SampleRate();
  max_cutoff = static_cast<float>(static_cast<double>(sample_rate) * tonebiquad::kMaxCutoffRatio);
  coefficients = BiquadCoefficients{};
  history = tonebiquad::BiquadHistory{};
  coeff_type = 0;
  TQModule_base::Open();
  SetProcessFunction(&Module::process_filter);
}

void Module::OnPinStatusChange(TQPin*) {
  if (FollowSettlingInput(kSignalPin, kOutputPin, static_count)) {
    SetProcessFunction(&Module::process_filter);
  } else {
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
    case kLowPass: FilterStretchIn<kLowPass>(start, count); break;
    case kPhatPass: FilterStretchIn<kPhatPass>(start, count); break;
    case kFormPass: FilterStretchIn<kFormPass>(start, count); break;
    default: return;
  }
  ClearHistoryIfNotFinite();
}

void TQ_CDECL Module::process_filter_then_sleep(int32_t start, int32_t count) {
  process_filter(start, count);
  CountDownToSleep(static_count, count);
}

// The stretch in the form the processor runs best. Both forms give the same
// bits (see tq_wide.h and DifferenceEquation); the AVX2 one also spares the
// switches between the legacy and the VEX encoding around the library's
// tangent.
template <int kType>
void Module::FilterStretchIn(int32_t start, int32_t count) {
  if (wide) {
    FilterStretchWide<kType>(start, count);
  } else {
    FilterStretch<kType, false>(start, count);
  }
}

template <int kType>
TONEBIQUAD_WIDE void Module::FilterStretchWide(int32_t start, int32_t count) {
  FilterStretch<kType, true>(start, count);
}

// The stretch is cut into chunks of kChunk samples. A chunk whose Pitch and
// Resonance repeat the sample before it (for the first chunk: the controls of
// the stored coefficients) is filtered with those fixed coefficients. The
// other chunks are filtered in groups of kGroup samples whose coefficients
// are computed one group ahead: while the filter runs over group g, the
// tangents of group g + 1 are worked out in the same stretch of code, so the
// two overlap. Whether a chunk's controls move is decided when the filter
// enters the chunk before it, before any of that chunk's output is written
// (a host may give "Output" the buffer of a control input).
template <int kType, bool kFused>
TQ_LOOP void Module::FilterStretch(int32_t start, int32_t count) {
  using tonebiquad::kGroup;
  constexpr int32_t kChunk = 32;
  constexpr int32_t kGroupsPerChunk = kChunk / kGroup;
  const float* signal = in_signal + start;
  const float* pitch = in_pitch + start;
  const float* resonance = in_resonance + start;
  float* out = out_signal + start;

  const float rate = sample_rate;
  const float top = max_cutoff;
  const bool have_coefficients = coeff_type == kType;
  const uint32_t pitch_bits = coeff_pitch_bits;
  const uint32_t resonance_bits = coeff_resonance_bits;
  // Read before any output is written.
  const uint32_t last_pitch_bits = Bits(pitch[count - 1]);
  const uint32_t last_resonance_bits = Bits(resonance[count - 1]);
  BiquadCoefficients fixed = coefficients;
  tonebiquad::BiquadHistory h = history;
  tonebiquad::CoefficientPipeline pipeline;

  const int32_t chunk_count = (count + kChunk - 1) / kChunk;
  const int32_t group_count = (count + kGroup - 1) / kGroup;
  // Groups before this one have their next two groups full.
  const int32_t full_ahead_end = count / kGroup - 2;
  auto size = [count](int32_t o, int32_t n) { return count - o < n ? count - o : n; };
  auto chunk_varies = [&](int32_t j) {
    if (j >= chunk_count) return false;
    const int32_t o = j * kChunk;
    if (j == 0) return !have_coefficients || !ControlsRepeat(pitch, resonance, size(0, kChunk), pitch_bits, resonance_bits);
    return !ControlsRepeat(pitch + o, resonance + o, size(o, kChunk), Bits(pitch[o - 1]), Bits(resonance[o - 1]));
  };

  // The history as the group filters carry it, through consecutive chunks
  // whose controls move: converted only where fixed and moving chunks meet,
  // since each conversion lies on the recursion's path.
  tonebiquad::WideHistory wide{};
  bool varies = chunk_varies(0);
  bool previous_varies = false;
  for (int32_t j = 0; j < chunk_count; ++j) {
    const int32_t o = j * kChunk;
    const bool next_varies = chunk_varies(j + 1);
    if (!varies) {
      if (previous_varies) h = tonebiquad::Narrowed(wide);
      tonebiquad::FilterFixed<kFused>(fixed, signal + o, out + o, size(o, kChunk), h);
    } else {
      // Groups g of this chunk; the next two may lie in the chunk after.
      auto group_varies = [&](int32_t g) { return g < group_count && (g / kGroupsPerChunk == j || next_varies); };
      if (!previous_varies) wide = tonebiquad::Widened(h);
      const int32_t first = j * kGroupsPerChunk;
      const int32_t end = first + kGroupsPerChunk < group_count ? first + kGroupsPerChunk : group_count;
      // Groups whose next two are full and move (they lie in this chunk, or
      // in the next when that one moves) take the common step, which looks
      // at no lengths; the first group of a moving stretch starts the
      // pipeline instead.
      const int32_t common_end = !next_varies && first + 2 < full_ahead_end ? first + 2 : full_ahead_end;
      for (int32_t g = first; g < end; ++g) {
        const int32_t at = g * kGroup;
        if (g < common_end && (g != first || previous_varies)) {
          const int32_t after = at + 2 * kGroup;
          pipeline.FilterFullStep<kType, kFused>(pitch + after, resonance + after, rate, top, signal + at, out + at,
                                                 wide);
          continue;
        }
        if (g == first && !previous_varies) {
          pipeline.Start<kType, kFused>(pitch + at, resonance + at, size(at, kGroup), rate, top);
          if (group_varies(g + 1)) {
            pipeline.PrepareNext<kType, kFused>(pitch + at + kGroup, resonance + at + kGroup, size(at + kGroup, kGroup), rate, top);
          }
        }
        if (group_varies(g + 1)) {
          const int32_t after = at + 2 * kGroup;
          if (group_varies(g + 2)) {
            pipeline.PrepareAfterNext<kType, kFused>(pitch + after, resonance + after, size(after, kGroup), rate, top);
          }
          pipeline.FilterWithPending<kType, kFused>(signal + at, out + at, wide);
        } else {
          tonebiquad::FilterGroup<kFused>(*pipeline.ready, signal + at, out + at, wide);
          fixed = pipeline.ready->Last();
        }
      }
    }
    previous_varies = varies;
    varies = next_varies;
  }

  if (previous_varies) h = tonebiquad::Narrowed(wide);
  // Every path leaves the coefficients of the stretch's last sample.
  coefficients = fixed;
  coeff_type = kType;
  coeff_pitch_bits = last_pitch_bits;
  coeff_resonance_bits = last_resonance_bits;
  history = h;
}

void Module::ClearHistoryIfNotFinite() {
  // An unstable setting or a non-finite input would otherwise keep the
  // output at NaN until the module is opened again.
  const tonebiquad::BiquadHistory& h = history;
  if (isfinite(h.x1) && isfinite(h.x2) && isfinite(h.y1) && isfinite(h.y2)) return;
  history = tonebiquad::BiquadHistory{};
}
