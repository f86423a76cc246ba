// Velvetdrive: pin table, curve table, status handling and the interpolation loop.
#include "Module.h"

#include <cmath>
#include <new>

#include "tq_entry.h"
#include "tq_pin_table.h"

namespace {

constexpr int32_t kInputPins = 3;  // "Signal In", "Shape", "Limit"
constexpr int32_t kOutputPin = 3;
constexpr int32_t kPinCount = 4;

// The table covers drives -1 to 1 in steps of 1/512.
constexpr int32_t kTableSize = 1025;
constexpr int32_t kLastSegment = kTableSize - 2;
constexpr float kTableStep = 1.0f / 512.0f;
constexpr double kCurveScale = 10.0;

const TQModuleInfo kInfo = {
    "Velvetdrive",
    "quorvel Velvetdrive 1.2+",
    "Velvetdrive 1.2\n"
    "Soft saturation through a tanh curve table\n"
    "by quorvel and the TQ module team",
    true,
};

// Samples handled per pass; the indices and fractions of one chunk stay on the stack.
constexpr int32_t kChunk = 64;

// Table position of count samples: u = (k x + 1) 512 rounded to float, its
// integer part j (at most the last segment) and its fraction f. u is brought
// into the table's range [0, 1024] before the conversion, so the conversion
// is always defined; beyond the ends the first two and the last two entries
// are equal (exactly -1 and +1), so a clamped u gives the same bits as the
// unclamped one wherever that was defined. A NaN drive takes the centre,
// like a silent input. Element-wise selects and conversions: vectorizable.
void TablePositions(const float* x, const float* k, int32_t* seg, float* frac, int32_t count) {
  const float u_low = 0.0f;
  const float u_high = static_cast<float>(kTableSize - 1);
  const float u_centre = 0.5f * u_high;
  const int32_t last_segment = kLastSegment;
  for (int32_t i = 0; i < count; ++i) {
    const double drive = static_cast<double>(k[i]) * static_cast<double>(x[i]);
    float u = static_cast<float>((drive + 1.0) * 512.0);
    u = u == u ? u : u_centre;
    u = u > u_low ? u : u_low;
    u = u < u_high ? u : u_high;
    const int32_t j = static_cast<int32_t>(u);
    frac[i] = u - static_cast<float>(j);  // exact
    seg[i] = j < last_segment ? j : last_segment;
  }
}

// out[i] = m * (T[j] + (T[j+1] - T[j]) f) in double, one rounding on the
// store. The table reads are gathers, which SSE2 cannot vectorize, so this
// pass is kept apart from the vectorizable one above.
void Interpolate(const float* table, const int32_t* seg, const float* frac, const float* m,
                 float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const double t0 = table[seg[i]];
    const double t1 = table[seg[i] + 1];
    out[i] = static_cast<float>(((t1 - t0) * static_cast<double>(frac[i]) + t0) * static_cast<double>(m[i]));
  }
}

void ShapeStretch(const float* table, const float* x, const float* k, const float* m, float* out,
                  int32_t count) {
  int32_t seg[kChunk];
  float frac[kChunk];
  for (int32_t done = 0; done < count; done += kChunk) {
    const int32_t n = count - done < kChunk ? count - done : kChunk;
    TablePositions(x + done, k + done, seg, frac, n);
    Interpolate(table, seg, frac, m + done, out + done, n);
  }
}

}  // namespace

TQ_DEFINE_ENTRY_POINTS(Module, TQNoGui, kInfo)

Module::Module(TQHostCallback host_callback, int32_t host_context)
    : TQModule_base(host_callback, host_context) {}

Module::~Module() { delete[] curve_table; }

bool Module::GetPinProperties(int32_t index, TQPinProperties* props) {
  const TQPinRow rows[kPinCount] = {
      // variable   direction datatype    name          default extra    flags reserved
      {&in_signal,  DR_IN,    DT_FSAMPLE, "Signal In",  "0",    nullptr, 0,    kKeep},
      {&in_shape,   DR_IN,    DT_FSAMPLE, "Shape",      "5",    nullptr, 0,    kKeep},
      {&in_limit,   DR_IN,    DT_FSAMPLE, "Limit",      "5",    nullptr, 0,    kKeep},
      {&out_signal, DR_OUT,   DT_FSAMPLE, "Signal Out", "0",    nullptr, 0,    kKeep},
  };
  return TQFillPinProperties(rows, index, props);
}

void Module::Open() {
  SetProcessFunction(&Module::process_shape);
  TQModule_base::Open();
  if (curve_table == nullptr) BuildTable();  // a second Open keeps the table
}

void Module::BuildTable() {
  curve_table = new (std::nothrow) float[kTableSize];
  if (curve_table == nullptr) return;  // the process functions then write silence
  // The abscissa -1 + i/512 is accumulated in float, which is exact; the
  // entry is the double-precision tanh rounded to float (the float function
  // differs from it in dozens of entries).
  float v = -1.0f;
  for (int32_t i = 0; i < kTableSize; ++i) {
    curve_table[i] = static_cast<float>(std::tanh(kCurveScale * static_cast<double>(v)));
    v += kTableStep;
  }
}

void Module::OnPinStatusChange(TQPin*) {
  // The output streams while any input does. Pins the host does not keep
  // count as static, and a missing output gets no transmission.
  int32_t status = ST_STATIC;
  for (int32_t p = 0; p < kInputPins && p < PinCount(); ++p) {
    const int32_t s = getPin(p)->getStatus();
    if (s > status) status = s;
  }
  if (PinCount() > kOutputPin) getPin(kOutputPin)->TransmitStatusChange(SampleClock(), status);

  if (status == ST_STREAMING) {
    SetProcessFunction(&Module::process_shape);
    return;
  }
  static_count = BlockSize();
  SetProcessFunction(&Module::process_shape_then_sleep);
}

void TQ_CDECL Module::process_shape(int32_t start, int32_t count) {
  if (out_signal == nullptr || count <= 0) return;
  float* out = out_signal + start;
  if (curve_table == nullptr || in_signal == nullptr || in_shape == nullptr || in_limit == nullptr) {
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
    return;
  }
  ShapeStretch(curve_table, in_signal + start, in_shape + start, in_limit + start, out, count);
}

void TQ_CDECL Module::process_shape_then_sleep(int32_t start, int32_t count) {
  process_shape(start, count);
  CountDownToSleep(static_count, count);
}
