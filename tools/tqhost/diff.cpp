// `tqhost diff`: a null test of two sound files for regression checks.
#include "diff.h"

#include <cmath>
#include <cstring>
#include <ostream>

#include "error.h"
#include "report.h"
#include "values.h"
#include "wavio.h"

namespace tqtool {

namespace {

// The largest allowed peak difference; -1 for bit-identical.
double ParseTolerance(const std::string& text) {
  if (text.empty()) return -1.0;
  double v = 0.0;
  if (text.size() > 2 && (text.substr(text.size() - 2) == "dB" || text.substr(text.size() - 2) == "db") &&
      ParseNumber(text.substr(0, text.size() - 2), &v)) {
    return std::pow(10.0, v / 20.0);
  }
  if (ParseNumber(text, &v) && v >= 0.0) return v;
  throw Error("--tolerance " + text + ": give a level in dB (-90dB) or a linear peak (1e-6)");
}

}  // namespace

bool DiffFiles(const std::string& a, const std::string& b, const std::string& tolerance, std::ostream& out) {
  const double limit = ParseTolerance(tolerance);
  const AudioData da = ReadAudio(a);
  const AudioData db = ReadAudio(b);
  if (da.channels != db.channels) {
    throw Error("cannot compare: " + a + " has " + std::to_string(da.channels) + " channel(s), " + b + " has " +
                std::to_string(db.channels));
  }
  if (da.rate != db.rate) out << "note: sample rates differ (" << da.rate << " and " << db.rate << " Hz)\n";
  const int64_t frames = std::max(da.frames, db.frames);
  double peak = 0.0;
  double sum_squares = 0.0;
  int64_t first = -1;
  int first_channel = 0;
  bool identical = da.frames == db.frames;
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < da.channels; ++c) {
      const size_t k = static_cast<size_t>(i * da.channels + c);
      const float x = i < da.frames ? da.samples[k] : 0.0f;
      const float y = i < db.frames ? db.samples[k] : 0.0f;
      if (std::memcmp(&x, &y, sizeof x) == 0) continue;
      identical = false;
      const double d = static_cast<double>(x) - static_cast<double>(y);
      if (first < 0) {
        first = i;
        first_channel = c + 1;
      }
      if (std::isnan(d)) {
        peak = INFINITY;
        continue;
      }
      peak = std::max(peak, std::fabs(d));
      sum_squares += d * d;
    }
  }
  const double rms = frames > 0 ? std::sqrt(sum_squares / static_cast<double>(frames * da.channels)) : 0.0;
  if (da.frames != db.frames) {
    out << "lengths differ: " << da.frames << " and " << db.frames << " frames\n";
  }
  if (identical) {
    out << "identical: " << frames << " frames, " << da.channels << " channel(s)\n";
    return true;
  }
  out << "difference: peak " << FormatDb(peak) << " dBFS, RMS " << FormatDb(rms) << " dBFS\n";
  if (first >= 0) {
    out << "first difference at sample " << first << " (" << static_cast<double>(first) / da.rate << " s), channel "
        << first_channel << "\n";
  }
  const bool within = limit >= 0.0 && da.frames == db.frames && peak <= limit;
  out << (within ? "within" : "outside") << " tolerance "
      << (tolerance.empty() ? std::string("(bit-identical)") : tolerance) << "\n";
  return within;
}

}  // namespace tqtool
