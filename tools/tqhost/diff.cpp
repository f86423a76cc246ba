// `tqhost diff`: a null test of two sound files for regression checks.
#include "diff.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "error.h"
#include "report.h"
#include "values.h"
#include "wavio.h"

namespace tqhostcli {

namespace {

// The largest allowed peak difference; -1 for bit-identical.
double ParseTolerance(const std::string& text) {
  // An empty tolerance gives -1, which Compare takes as "no limit": then only a bit-identical pair
  // counts as within.
  if (text.empty()) return -1.0;
  double v = 0.0;
  // Either "dB" or "db" is accepted, with at least one character before it; e.g. "-120dB" gives
  // 10^(-120/20) = 1e-6 and "-90dB" about 3.16e-5. A dB number is not checked for sign, so "6dB"
  // gives about 2.0.
  if (text.size() > 2 && (text.substr(text.size() - 2) == "dB" || text.substr(text.size() - 2) == "db") &&
      ParseNumber(text.substr(0, text.size() - 2), &v)) {
    return std::pow(10.0, v / 20.0);
  }
  // Text without a usable dB number lands here, and a negative linear peak is refused.
  if (ParseNumber(text, &v) && v >= 0.0) return v;
  throw Error("--tolerance " + text + ": give a level in dB (-90dB) or a linear peak (1e-6)");
}

}  // namespace

namespace {

// What a comparison found, before it is printed.
struct DiffResult {
  int64_t frames = 0;        // the longer file's
  int64_t frames_a = 0, frames_b = 0;
  int channels = 0;
  double rate = 0.0;         // A's, for times
  bool identical = false;
  double peak = 0.0;         // linear, of the finite differences
  double rms = 0.0;          // of the finite differences
  int64_t non_finite = 0;    // samples whose difference is NaN or infinite
  int64_t first = -1;        // first differing frame, or -1
  int first_channel = 0;     // from 1
  bool within = false;
};

// Channels and rate are A's, which holds up because DiffFiles has already refused differing
// channel counts. The shorter file is read as silence past its end, so the longer file's extra
// frames are compared against 0.
DiffResult Compare(const AudioData& da, const AudioData& db, double limit) {
  DiffResult r;
  r.frames = std::max(da.frames, db.frames);
  r.frames_a = da.frames;
  r.frames_b = db.frames;
  r.channels = da.channels;
  r.rate = da.rate;
  // Starts true only when the lengths match, so a pair of different lengths is never identical,
  // even if the extra tail is silent.
  r.identical = da.frames == db.frames;
  double sum_squares = 0.0;
  for (int64_t i = 0; i < r.frames; ++i) {
    for (int c = 0; c < da.channels; ++c) {
      // Samples are interleaved by frame, and the same index serves both files because their
      // channel counts match.
      const size_t k = static_cast<size_t>(i * da.channels + c);
      const float x = i < da.frames ? da.samples[k] : 0.0f;
      const float y = i < db.frames ? db.samples[k] : 0.0f;
      // Samples are compared bit for bit: -0 against +0 counts as a difference but adds 0 to peak
      // and RMS, and a NaN equal in bits to its partner is skipped.
      if (std::memcmp(&x, &y, sizeof x) == 0) continue;
      r.identical = false;
      const double d = static_cast<double>(x) - static_cast<double>(y);
      if (r.first < 0) {
        r.first = i;
        r.first_channel = c + 1;
      }
      // A NaN or infinite difference still sets the first difference but is kept out of peak and
      // RMS.
      if (!std::isfinite(d)) {
        ++r.non_finite;
        continue;
      }
      r.peak = std::max(r.peak, std::fabs(d));
      sum_squares += d * d;
    }
  }
  // The mean is over every sample of the longer file, not only the differing ones: 1000 stereo
  // frames with one difference of 0.5 give sqrt(0.25 / 2000), about 0.0112.
  r.rms = r.frames > 0 ? std::sqrt(sum_squares / static_cast<double>(r.frames * da.channels)) : 0.0;
  // A length mismatch or any non-finite difference is always outside the tolerance; otherwise the
  // peak is compared with the limit.
  r.within = r.identical || (limit >= 0.0 && da.frames == db.frames && r.non_finite == 0 &&
                              r.peak <= limit);
  return r;
}

void PrintText(const DiffResult& r, const std::string& tolerance, std::ostream& out) {
  if (r.frames_a != r.frames_b) out << "lengths differ: " << r.frames_a << " and " << r.frames_b << " frames\n";
  if (r.identical) {
    out << "identical: " << r.frames << " frames, " << r.channels << " channel(s)\n";
    return;
  }
  if (r.non_finite == 0) {
    out << "difference: peak " << FormatDb(r.peak) << " dBFS, RMS " << FormatDb(r.rms) << " dBFS\n";
  } else {
    out << "difference: " << r.non_finite << " sample(s) differ by NaN or infinity";
    // The peak can stay 0 even with differences, when only -0/+0 pairs or non-finite ones differ.
    if (r.peak > 0.0) {
      out << "; the finite differences: peak " << FormatDb(r.peak) << " dBFS, RMS " << FormatDb(r.rms)
          << " dBFS";
    }
    out << "\n";
  }
  if (r.first >= 0) {
    // Seconds are counted at A's rate, even when B's differs.
    out << "first difference at sample " << r.first << " (" << static_cast<double>(r.first) / r.rate
        << " s), channel " << r.first_channel << "\n";
  }
  out << (r.within ? "within" : "outside") << " tolerance "
      << (tolerance.empty() ? std::string("(bit-identical)") : tolerance) << "\n";
}

// A level in dBFS, or null when there is none to give: no difference at all.
nlohmann::json DbValue(double level) {
  // The negated test also turns a NaN level into null, not only 0.
  if (!(level > 0.0)) return nlohmann::json();
  return 20.0 * std::log10(level);
}

void PrintJson(const DiffResult& r, std::ostream& out) {
  nlohmann::json j;
  j["identical"] = r.identical;
  j["frames"] = r.frames;
  j["frames_a"] = r.frames_a;
  j["frames_b"] = r.frames_b;
  j["channels"] = r.channels;
  // Levels of the finite differences; NaN and infinite ones are counted apart,
  // since JSON has no number for them.
  j["peak_db"] = DbValue(r.peak);
  j["rms_db"] = DbValue(r.rms);
  j["non_finite_differences"] = r.non_finite;
  if (r.first >= 0) {
    j["first_difference"] = {{"sample", r.first},
                             {"seconds", static_cast<double>(r.first) / r.rate},
                             {"channel", r.first_channel}};
  } else {
    j["first_difference"] = nullptr;
  }
  j["within_tolerance"] = r.within;
  out << j.dump(2) << "\n";
}

}  // namespace

bool DiffFiles(const std::string& a, const std::string& b, const std::string& tolerance, bool json,
               std::ostream& out) {
  // The tolerance is parsed before either file is read, so a bad --tolerance fails without
  // touching the files.
  const double limit = ParseTolerance(tolerance);
  const AudioData da = ReadAudio(a);
  const AudioData db = ReadAudio(b);
  if (da.channels != db.channels) {
    throw Error("cannot compare: " + a + " has " + std::to_string(da.channels) + " channel(s), " + b + " has " +
                std::to_string(db.channels));
  }
  // With json the note goes to stderr, prefixed "tqhost: ", so stdout holds one JSON object only.
  if (da.rate != db.rate) {
    (json ? std::cerr : out) << (json ? "tqhost: " : "") << "note: sample rates differ (" << da.rate << " and "
                             << db.rate << " Hz)\n";
  }
  const DiffResult r = Compare(da, db, limit);
  if (json) {
    PrintJson(r, out);
  } else {
    PrintText(r, tolerance, out);
  }
  return r.within;
}

}  // namespace tqhostcli
