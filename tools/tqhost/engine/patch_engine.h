// The patch engine: plans a patch, runs every instance block by block through the host library, writes its outputs.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_result.h"
#include "patch.h"
#include "tqhost/instance.h"

namespace tqhostcli {

struct PatchPlan;
class BlockRunner;

// How the engine hosts its instances.
struct EngineOptions {
  // Run every module call under the host library's call checks (their
  // findings land in InstanceResult::violations). Off, each block goes
  // straight to the module: the path a host that plays sound takes.
  bool checks = false;
  // Threads a block may use: 0 for every core the process may use, 1 for
  // none besides the caller's. The output is the same for every count.
  // Runs with checks use one.
  int threads = 0;
};

struct RunOptions {
  bool write_files = true;              // write the patch's output files
  std::vector<std::string> captures;    // endpoints kept in memory ("fold.Output")
  // Called after every block with the samples rendered so far and the total.
  std::function<void(int64_t done, int64_t total)> progress;
};

// Built from a PatchSpec, a PatchEngine has checked everything that can be
// checked before a sample is rendered (see PatchPlan) and throws Error naming
// the place otherwise; it then opens the instances in wiring order. Run()
// drives every instance block by block in that order, as a host does (the
// instances that do not depend on each other side by side on threads, with
// the same result; see Schedule): inputs
// are summed from their connections (or follow their constant's steps and
// ramps), statuses pass from outputs to the inputs they feed at the clock
// the module stamps, and a sleeping module's outputs hold their last value.
// A connection that closes a loop carries its signal one block late (see
// DelayLine); RunResult::delayed names them.
// One thread uses an engine; Run() may be called once.
class PatchEngine {
 public:
  PatchEngine(const PatchSpec& spec, const std::string& modules_dir, const EngineOptions& options = {});
  ~PatchEngine();
  PatchEngine(const PatchEngine&) = delete;
  PatchEngine& operator=(const PatchEngine&) = delete;

  RunResult Run(const RunOptions& options);

  double rate() const;                 // Hz
  int64_t total_samples() const;       // duration and tail
  // The opened instance, in the patch's order of instances (for tests and plots).
  tqhostlib::Instance& instance(size_t i);
  // True when an output goes to standard output (reports then go to stderr).
  bool writes_stdout() const;
  // Values outside their pin's range and the like, found while planning.
  const std::vector<std::string>& warnings() const;
  // What the host does that the user may want to know: files converted to the render's rate.
  const std::vector<std::string>& notes() const;

 private:
  void OpenInstances();
  // Instance `node`'s block at `clock`, block `block` of the span being run.
  void Process(size_t node, int64_t clock, int32_t n, size_t block);

  std::unique_ptr<PatchPlan> plan_;
  std::unique_ptr<BlockRunner> runner_;
};

}  // namespace tqhostcli
