// Which instances of a block may run side by side, and the runner that runs them so.
#pragma once

#include <stddef.h>

#include <functional>
#include <memory>
#include <vector>

namespace tqhostcli {

struct PatchPlan;

// The order a block runs its instances in, cut into units and levels. A unit
// is a chain (each member the only instance the one before feeds, fed by no
// other instance): its members run one after another on one thread. The
// units of a level depend on none of the others in it and may run side by
// side; a level runs after every level before it. Connections that carry a
// loop's delay are not dependencies. Units rather than single instances
// share out the work, so that a patch of parallel chains costs one hand-out
// per block and a single chain none; the order is the serial one, and a run
// on threads gives what it gives.
struct Schedule {
  std::vector<int> order;           // instances: units one after another, level by level
  std::vector<size_t> unit_starts;  // where each unit starts in `order`, then order.size()
  std::vector<size_t> level_starts; // where each level starts among the units, then the unit count
  // Some level holds more than one unit: threads could help.
  bool parallel() const;
};

// The schedule of a planned patch (its instances, feeds and delay lines).
Schedule PlanSchedule(const PatchPlan& plan);

// Runs the blocks of a schedule. Threads come from oneTBB where the build
// has it; with one thread (or without it) the block is a plain loop over the
// order. Instances of one unit run in order on one thread; after an instance
// ran, `pass_on` passes its status reports on: at once inside a unit (the
// next member needs them), and for the last of each unit after its level,
// unit by unit in the serial order, so that everything the instances share
// changes in the same order as in a serial run.
class BlockRunner {
 public:
  // `threads`: 0 for every core the process may use; 1 for no threads at all.
  explicit BlockRunner(int threads);
  ~BlockRunner();
  BlockRunner(const BlockRunner&) = delete;
  BlockRunner& operator=(const BlockRunner&) = delete;

  // The threads a block may use (1 without oneTBB).
  int threads() const { return threads_; }
  // One block. Called from one thread; `process` and `pass_on` take an instance index.
  void Run(const Schedule& s, const std::function<void(int)>& process, const std::function<void(int)>& pass_on);

 private:
  void RunLevel(const Schedule& s, size_t level, const std::function<void(int)>& process,
                const std::function<void(int)>& pass_on);

  struct Pool;
  int threads_ = 1;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tqhostcli
