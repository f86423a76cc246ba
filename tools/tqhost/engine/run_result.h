// What a patch run gives back: measures of each output, time per instance, files written, captures, hazards.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tqhostcli {

// Peak, RMS, DC and counts of unusual samples of one signal.
struct Stats {
  double peak = 0.0;
  double sum = 0.0;
  double sum_squares = 0.0;
  int64_t count = 0;  // finite samples
  int64_t nan = 0;
  int64_t inf = 0;
  int64_t denormal = 0;
  int64_t first_nonfinite = -1;  // index of the first NaN or infinite sample
  void Add(const float* samples, int32_t n);
  double rms() const;
  double dc() const;

 private:
  // Sample by sample, classifying each: for blocks holding unusual values.
  void AddEach(const float* samples, int32_t n);
};

// One output of an instance, measured over the whole run.
struct OutputResult {
  std::string label;
  Stats stats;
};

// What one instance did over a run.
struct InstanceResult {
  std::string name, module;
  double seconds = 0.0;  // time spent in the module
  int64_t blocks = 0;
  int64_t asleep_blocks = 0;  // blocks in which the module was not called at all
  int channel = 0;  // k when this instance ran channel k of an instance run once per channel, else 0
  std::vector<OutputResult> outputs;
  std::vector<std::string> violations;  // call-check findings (runs with checks only)
};

// Something in a finished run that the user should know: non-finite output,
// clipping, an input cut short or only partly used. `kind` is a stable word
// for machines ("nonfinite", "clipped", "short-file", "input-ended").
struct Hazard {
  std::string kind;
  std::string subject;  // the output or input concerned
  std::string message;  // one line, with the remedy
  int64_t count = 0;    // samples concerned, where it applies
  double seconds = -1;  // where it starts, where it applies
  double peak_db = 0;   // clipped: the peak level in dBFS
};

// What a run rendered and wrote.
struct RunResult {
  double rate = 0.0;
  int64_t samples = 0;
  double wall_seconds = 0.0;
  std::vector<InstanceResult> instances;
  std::vector<std::string> files;  // written
  std::vector<std::vector<float>> captured;
  std::vector<Hazard> hazards;
  std::vector<std::string> delayed;  // connections that close a loop ("a.Output -> b.Input")
  int32_t delay_samples = 0;         // the delay a loop carries: the block size, set when none is delayed too
  int threads = 1;                   // threads the blocks ran on
  // Rendered seconds per second of wall time.
  double realtime_factor() const;
};

}  // namespace tqhostcli
