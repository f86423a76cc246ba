// `tqhost diff`: a null test of two sound files for regression checks.
#pragma once

#include <iosfwd>
#include <string>

namespace tqhostcli {

// Compares A and B sample by sample and prints the peak and RMS of their
// difference (dBFS) and the first differing sample. `tolerance` is empty
// (bit-identical), a level in dB ("-90dB") or a linear peak ("1e-6").
// With `json`, prints one object instead: identical, frames, channels,
// peak_db and rms_db (null when nothing differs, "inf" when a NaN does),
// first_difference {sample, seconds, channel} or null, within_tolerance.
// Answers true when the difference is within the tolerance.
bool DiffFiles(const std::string& a, const std::string& b, const std::string& tolerance, bool json,
               std::ostream& out);

}  // namespace tqhostcli
