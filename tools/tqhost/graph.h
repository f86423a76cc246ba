// A patch made ready to run: loaded modules, opened instances, resolved wiring, and the block loop.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "patch.h"
#include "report.h"
#include "sources.h"
#include "values.h"
#include "wavio.h"
#include "tqhost/instance.h"
#include "tqhost/library.h"

namespace tqtool {

struct RunOptions {
  bool write_files = true;
  bool progress = false;                // a single updating line on stderr
  std::vector<std::string> captures;    // endpoints kept in memory ("fold.Output")
};

// Built from a PatchSpec, a Graph has checked everything that can be checked
// before a sample is rendered (modules, pins, values, times, wiring, cycles,
// input files) and throws Error naming the place otherwise. Run() then drives
// every instance block by block in wiring order, as a host does: inputs are
// summed from their connections, statuses pass from outputs to the inputs they
// feed at the clock the module stamps, and a sleeping module's outputs hold
// their last value.
class Graph {
 public:
  Graph(const PatchSpec& spec, const std::string& modules_dir);
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  RunResult Run(const RunOptions& options);

  double rate() const { return rate_; }
  int64_t total_samples() const { return total_; }
  // The opened instance (for tests and plots).
  tqhost::Instance& instance(size_t i);
  // True when an output goes to standard output (reports then go to stderr).
  bool writes_stdout() const { return writes_stdout_; }
  // Values outside their pin's range, found while checking the patch.
  const std::vector<std::string>& warnings() const { return warnings_; }

  struct Endpoint {
    int source = -1;    // index into sources_, or
    int instance = -1;  // index into instances_
    int pin = -1;       // output pin of that instance
  };
  // One timed change of a constant input: a step, or a ramp t0..t1 that streams.
  struct Change {
    int64_t clock = 0;
    bool ramp = false;
    double value = 0.0;  // step value, or ramp start
    double to = 0.0;
    int64_t end = 0;
  };

 private:
  struct Feed;
  struct SourceNode;
  struct InstanceNode;

  void BuildSources(const PatchSpec& spec);
  void BuildInstances(const PatchSpec& spec, const std::string& modules_dir);
  void BuildConnections(const PatchSpec& spec);
  void BuildSettings(const PatchSpec& spec);
  void BuildOrder(const PatchSpec& spec);
  void BuildOutputs(const PatchSpec& spec);
  void OpenInstances();
  Endpoint ResolveEndpoint(const std::string& text, const std::string& place) const;
  int FindInstance(const std::string& name) const;
  Feed& FeedFor(InstanceNode& node, int32_t pin, const std::string& place);
  const float* EndpointBuffer(const Endpoint& e);
  int EndpointStatus(const Endpoint& e) const;
  void Notify(const Endpoint& e, uint32_t clock, int32_t status);
  // Warnings about what the run produced and read (see Hazard).
  void CollectHazards(const std::vector<std::unique_ptr<AudioWriter>>& writers, RunResult& result) const;
  void FillInputs(InstanceNode& node, int64_t clock, int32_t n);
  void Process(InstanceNode& node, int64_t clock, int32_t n);

  double rate_ = 44100.0;
  BlockSpec block_;
  int64_t duration_ = 0;
  int64_t total_ = 0;
  std::vector<std::unique_ptr<tqhost::Library>> libraries_;
  std::vector<std::unique_ptr<SourceNode>> sources_;
  std::vector<std::unique_ptr<InstanceNode>> instances_;
  std::vector<int> order_;
  struct Output {
    std::string file;
    OutputTarget target;
    FileFormat format;
    std::vector<Endpoint> channels;
  };
  std::vector<Output> outputs_;
  bool writes_stdout_ = false;
  std::string label_;
  std::vector<std::string> warnings_;
};

}  // namespace tqtool
