// `tqhost plot`: curves measured by driving the module, never computed from its internals.
#include "plot.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

#include "chart.h"
#include "error.h"
#include "engine/patch_engine.h"
#include "modules.h"
#include "pins.h"
#include "plot_data.h"
#include "text_format.h"
#include "values.h"
#include "wavio.h"

namespace tqhostcli {

namespace {

// What Prepare settles once from the module's pins and every Measure call then reuses: the driven
// and measured pin labels and one entry per curve.
struct PlotSetup {
  std::string in_label, out_label;  // in_label empty: a module without audio inputs, measured undriven
  std::vector<std::pair<std::string, std::string>> curves;  // (legend label, value for the `each` pin)
  // Label of the pin whose value changes between curves; empty when there is no --each.
  std::string each_pin;
};

// Reads the module's pins once to settle which pins are driven and measured.
PlotSetup Prepare(const PlotArgs& a) {
  // This instance is only read for its pins; each Measure call builds a separate engine of its
  // own.
  auto lib = LoadModule(FindModule(a.render.module, a.modules_dir));
  auto inst = OpenInstance(*lib, tqhostlib::InstanceConfig{});
  PlotSetup p;
  // The lowest-index audio pin of the asked direction, or an Error naming the direction that is
  // missing.
  auto first = [&](bool output) {
    for (int32_t i = 0; i < inst->pin_count(); ++i) {
      if (inst->pin(i).is_audio() && inst->pin(i).is_output() == output) return i;
    }
    throw Error(a.render.module + " has no audio " + (output ? "output" : "input") + " to plot");
  };
  bool has_audio_input = false;
  for (int32_t i = 0; i < inst->pin_count(); ++i) {
    has_audio_input = has_audio_input || (inst->pin(i).is_audio() && !inst->pin(i).is_output());
  }
  // A generator (no audio input) has only its output over time to show.
  const bool undriven = !has_audio_input && a.in_pin.empty() && a.kind == PlotKind::Impulse;
  // Only the impulse plot of a generator runs undriven; a transfer or response plot of a module
  // without audio inputs reaches first(false), which throws.
  const int32_t in = undriven          ? -1
                     : a.in_pin.empty() ? first(false)
                                        : ResolvePin(*inst, a.render.module, a.in_pin, PinRole::Input);
  const int32_t out =
      a.out_pin.empty() ? first(true) : ResolvePin(*inst, a.render.module, a.out_pin, PinRole::Output);
  // Checked after resolving because ResolvePin checks only the direction, not that the pin carries
  // audio.
  if (in >= 0 && !inst->pin(in).is_audio()) throw Error("--input " + a.in_pin + " is not an audio input");
  if (!inst->pin(out).is_audio()) throw Error("--output " + a.out_pin + " is not an audio output");
  p.in_label = in >= 0 ? PinLabel(*inst, in) : "";
  // Each --in is split as RenderPatch will split it, to refuse one aimed at the driven pin, whose
  // source Measure adds itself.
  for (const std::string& text : a.render.inputs) {
    const size_t eq = AssignmentSplit(text, [&](const std::string& ref) { return FindPinRef(*inst, ref) >= 0; },
                                      "--in", "SOURCE");
    // Compared by pin index, so "Input", "input" and its index all count as the driven pin.
    if (in >= 0 && FindPinRef(*inst, text.substr(0, eq)) == in) {
      throw Error("--in " + ShellWord(text) + ": the plot drives " + ShellWord(p.in_label) + " itself");
    }
  }
  p.out_label = PinLabel(*inst, out);
  // Without --each there is one unlabelled curve with no extra setting; CurveTable then names its
  // column after the y axis.
  if (a.each.empty()) {
    p.curves.push_back({"", ""});
    return p;
  }
  const auto is_pin = [&](const std::string& ref) { return FindPinRef(*inst, ref) >= 0; };
  // Without '=' eq stays npos, so substr(0, npos) below takes the whole text as the pin and the
  // values come from its list entries.
  const size_t eq = a.each.find('=') == std::string::npos ? std::string::npos
                                                          : AssignmentSplit(a.each, is_pin, "--each", "v1,v2");
  const int32_t pin = ResolvePin(*inst, a.render.module, a.each.substr(0, eq), PinRole::Input);
  p.each_pin = PinLabel(*inst, pin);
  // in is -1 when undriven, which never equals a pin index, so this refuses only the driven pin.
  if (pin == in) {
    throw Error("--each " + ShellWord(a.each) + ": the plot drives " + ShellWord(p.in_label) +
                " itself; give another pin, or drive another input with --input");
  }
  if (eq != std::string::npos) {
    const std::string list = a.each.substr(eq + 1);
    size_t start = 0;
    // "0,5V,10V" yields the curves "0", "5V" and "10V"; "0,,5V" and a trailing comma as in "0,"
    // both leave an empty value and throw.
    while (!list.empty()) {
      const size_t comma = std::min(list.find(',', start), list.size());
      const std::string v = list.substr(start, comma - start);
      if (v.empty()) {
        throw Error("--each " + ShellWord(a.each) + ": an empty value in the list; write a value between each two " +
                    "commas, e.g. " + ShellWord(p.each_pin + "=0,5V,10V"));
      }
      p.curves.push_back({p.each_pin + " " + v, v});
      if (comma == list.size()) break;
      start = comma + 1;
    }
  } else if (inst->pin(pin).datatype == DT_ENUM) {
    // One curve per list entry, each entry serving as both legend label and value.
    for (const ListEntry& e : tqhostlib::ReadPinTexts(inst->pin(pin)).entries) p.curves.push_back({e.label, e.label});
  } else {
    throw Error("--each " + a.each + ": " + p.each_pin + " is not a list pin; give its values, e.g. " + p.each_pin +
                "=0,5V,10V");
  }
  // Reached when a list pin has no entries.
  if (p.curves.empty()) throw Error("--each " + a.each + ": no values given");
  return p;
}

// One run of the one-instance patch with `source` on the driven pin and `each_value` on the --each
// pin; returns the measured output's samples and writes the engine's rate to *rate.
std::vector<float> Measure(const PlotArgs& a, const PlotSetup& p, const std::string& each_value, const std::string& source,
                           const std::string& duration, double* rate) {
  RenderArgs r = a.render;
  r.duration = duration;
  // Tail and --out files are dropped: only the captured output is wanted.
  r.tail.clear();
  r.outputs.clear();
  if (!p.in_label.empty()) r.inputs.push_back(p.in_label + "=" + source);
  // RenderPatch sets all_outputs_of because r.outputs is now empty; clearing it keeps the run to
  // the single capture.
  PatchSpec spec = RenderPatch(r, a.modules_dir);
  spec.all_outputs_of.clear();
  // Messages name the options as the user wrote them.
  spec.duration_place = "--length";
  // Last, so that it wins over a --set of the same pin.
  if (!p.each_pin.empty()) spec.instances[0].settings.push_back({p.each_pin, each_value, "--each " + ShellWord(a.each)});
  PatchEngine g(spec, a.modules_dir);
  RunOptions o;
  o.write_files = false;
  o.captures.push_back(spec.instances[0].name + "." + p.out_label);
  RunResult res = g.Run(o);
  *rate = g.rate();
  // at(0) is the one capture pushed above.
  return res.captured.at(0);
}

// 1.0 when not given, which PlotArgs documents as 10 V; zero or negative values are refused.
double Amplitude(const PlotArgs& a) {
  if (a.amplitude.empty()) return 1.0;
  double v = 0.0;
  if (!ParseSampleValue(a.amplitude, &v) || v <= 0.0) {
    throw Error("--amplitude " + a.amplitude + ": give a positive sample value (1) or volts (10V)");
  }
  return v;
}

// |FFT| of the response in dB relative to the impulse height.
Series Spectrum(const std::vector<float>& h, double rate, double height) {
  // n is the next power of two not below the response length, the rest zero padded: 48000 samples
  // give n = 65536, while the default 65536smp length needs no padding; an empty response gives n
  // = 1 and no points.
  size_t n = 1;
  while (n < h.size()) n <<= 1;
  std::vector<double> in(n, 0.0);
  // Dividing by the impulse height makes a unity-gain module read 0 dB.
  for (size_t i = 0; i < h.size(); ++i) in[i] = h[i] / height;
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out, FFTW_ESTIMATE);
  fftw_execute(plan);
  Series s;
  // Starts at k = 1 to skip the DC bin and ends at the n/2 bin; the r2c transform fills n/2 + 1
  // bins.
  for (size_t k = 1; k <= n / 2; ++k) {
    const double f = static_cast<double>(k) * rate / static_cast<double>(n);
    // At 48 kHz with n = 65536 the bins are about 0.73 Hz apart, so bins 1 to 13 fall below 10 Hz
    // and are skipped.
    if (f < 10.0) continue;
    const double mag = std::hypot(out[k][0], out[k][1]);
    s.x.push_back(f);
    // -400 dB stands for a zero magnitude, where log10 has no value; Plot starts its search for
    // the top from the same number.
    s.y.push_back(mag > 0.0 ? 20.0 * std::log10(mag) : -400.0);
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  return s;
}

// Where --data goes, settled before anything is measured so that a bad path
// costs no measurement; it may not be the picture itself.
OutputTarget DataTarget(const PlotArgs& a) {
  const OutputTarget data = ResolveOutput(a.data_file);
  if (SameDestination(data, ResolveOutput(a.file))) {
    throw Error("--data " + a.data_file + " is the picture itself; give the table its own name, e.g. curve.csv");
  }
  return data;
}

}  // namespace

// Checks arguments and settles the pins first, then measures one curve per PlotSetup entry, sets
// the axes, and writes the picture and optional table last.
void Plot(const PlotArgs& a) {
  if (a.file.empty()) throw Error("plot needs -o FILE.png or -o FILE.svg");
  // Resolved before Prepare and every measurement, so a bad --data path fails early.
  const OutputTarget data = a.data_file.empty() ? OutputTarget{} : DataTarget(a);
  const PlotSetup p = Prepare(a);
  const double amp = Amplitude(a);
  Chart chart;
  const std::string module = InstanceNameFor(a.render.module);
  std::string settings;
  // The --set texts joined into the title, e.g. " (Cutoff=1k, Res=0.5)".
  for (const std::string& s : a.render.settings) settings += (settings.empty() ? "" : ", ") + s;
  const std::string suffix = settings.empty() ? "" : " (" + settings + ")";
  for (const auto& curve : p.curves) {
    double rate = 0.0;
    Series s;
    s.label = curve.first;
    if (a.kind == PlotKind::Transfer) {
      const std::string length = a.length.empty() ? "1s" : a.length;
      char src[96];
      // %.17g prints each double with enough digits to read back unchanged, so the ramp ends are
      // exactly -amp and amp.
      std::snprintf(src, sizeof src, "ramp:%.17g:%.17g", -amp, amp);
      const std::vector<float> y = Measure(a, p, curve.second, src, length, &rate);
      for (size_t i = 0; i < y.size(); ++i) {
        // t runs linearly from 0 to 1 over the samples: with amp 1 and 5 samples the x values are
        // -10, -5, 0, 5 and 10 V; a single sample sits at -amp.
        const double t = y.size() > 1 ? static_cast<double>(i) / static_cast<double>(y.size() - 1) : 0.0;
        // The factor 10 turns sample values into volts, as 1.0 stands for 10 V.
        s.x.push_back((-amp + 2.0 * amp * t) * 10.0);
        s.y.push_back(y[i] * 10.0);
      }
      chart.title = module + ": transfer curve" + suffix;
      chart.x_label = p.in_label + " (V)";
      chart.y_label = p.out_label + " (V)";
    } else {
      // The response default of 65536 samples is a power of two, so Spectrum pads nothing.
      const std::string length = !a.length.empty() ? a.length : a.kind == PlotKind::Response ? "65536smp" : "100ms";
      char src[64];
      std::snprintf(src, sizeof src, "impulse:%.17g", amp);
      const std::vector<float> h = Measure(a, p, curve.second, src, length, &rate);
      if (a.kind == PlotKind::Response) {
        Series spec = Spectrum(h, rate, amp);
        s.x = spec.x;
        s.y = spec.y;
        chart.title = module + ": frequency response" + suffix;
        chart.x_label = "frequency (Hz)";
        chart.y_label = p.out_label + " magnitude (dB)";
        chart.log_x = true;
      } else {
        for (size_t i = 0; i < h.size(); ++i) {
          // Sample index to milliseconds: at 48 kHz sample 48 sits at 1 ms.
          s.x.push_back(static_cast<double>(i) * 1000.0 / rate);
          s.y.push_back(h[i] * 10.0);
        }
        // With no driven input the curve is the module's own output, so the title says so.
        chart.title = module + (p.in_label.empty() ? ": output" : ": impulse response") + suffix;
        chart.x_label = "time (ms)";
        chart.y_label = p.out_label + " (V)";
      }
    }
    chart.series.push_back(s);
  }
  // The dB axis gets 3 dB of headroom, rounded up to a multiple of 6, and spans 96 dB: a peak of
  // 0.5 dB gives ceil(3.5 / 6) * 6 = 6, so the axis runs from -90 to 6 dB.
  if (a.kind == PlotKind::Response) {
    double top = -400.0;
    for (const Series& s : chart.series) {
      for (double y : s.y) top = std::max(top, y);
    }
    chart.y_max = std::ceil((top + 3.0) / 6.0) * 6.0;
    chart.y_min = chart.y_max - 96.0;
    chart.x_min = 10.0;
    // The last frequency of the first curve ends the axis, or 22050 Hz when that curve has no
    // points.
    chart.x_max = chart.series[0].x.empty() ? 22050.0 : chart.series[0].x.back();
  }
  // The table is made before the picture is drawn, so that a failure leaves neither half-written.
  const std::string table = a.data_file.empty() ? std::string() : CurveTable(chart);
  // The picture comes before the data file, so a drawing failure writes no table.
  DrawChart(chart, a.file);
  if (!a.data_file.empty()) WriteWholeFile(data, table);
}

}  // namespace tqhostcli
