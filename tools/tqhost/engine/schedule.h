// Which instances of a block may run side by side, and the runner that runs them so.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

namespace tqhostcli {

struct PatchPlan;
class Crew;

// The order a block runs its instances in, cut into units and levels. A unit
// is a chain (each member the only instance the one before feeds, fed by no
// other instance): its members run one after another on one thread. The
// units of a level depend on none of the others in it and may run side by
// side; a level runs after every level before it. Connections that carry a
// loop's delay are not dependencies. Units rather than single instances
// share out the work, so that a patch of parallel chains costs one hand-out
// per block and a single chain none; the order is the serial one, and a run
// on threads gives what it gives.
//
// A generator or constant source read by the members of one unit alone is
// rendered by that unit, on its thread, before its first member: its
// samples are then made where they are read, rather than on the calling
// thread ahead of the block (serial work, and cache lines handed from core
// to core twice a block). File sources, whose channels share one reader,
// and sources read by several units or by nothing are rendered before the
// block.
struct Schedule {
  std::vector<int> order;           // instances: units one after another, level by level
  std::vector<size_t> unit_starts;  // where each unit starts in `order`, then order.size()
  std::vector<size_t> level_starts; // where each level starts among the units, then the unit count
  std::vector<std::vector<int>> unit_sources;  // per unit: the sources it renders first, ascending
  std::vector<int> block_sources;              // sources rendered before the block, ascending
  // Units may run several blocks in a row, level by level (see
  // BlockRunner::Run): every loop lies inside one unit, an input summed
  // from several units hears only units of one level, and an input that
  // reads a loop hears no other unit; so passing a unit's reports to other
  // units after its level, block by block, gives each input its statuses in
  // the serial order.
  bool spans = false;
  std::vector<char> tail_heard;  // per unit: its last member feeds another unit
  // Some level holds more than one unit: threads could help.
  bool parallel() const;
};

// The schedule of a planned patch (its instances, feeds and delay lines).
Schedule PlanSchedule(const PatchPlan& plan);

// One block of a span: where it starts and how many samples it has.
struct BlockAt {
  int64_t clock = 0;
  int32_t n = 0;
};

// What a block does with each part of a schedule; each takes an index into
// the plan's sources or instances, and the first two the block's place in
// the span of blocks being run (0 for a single block).
struct BlockWork {
  std::function<void(int, size_t)> render;   // a source's samples of the block
  std::function<void(int, size_t)> process;  // an instance's block
  std::function<void(int)> pass_on;          // an instance's status reports, to those it feeds
  std::function<void(int, size_t)> pass_block;  // those of its reports that arrived in a block of the span
};

// Runs the blocks of a schedule. Threads come from oneTBB where the build
// has it, held for a run by a crew (see Crew, and Start); with one thread
// (or without it) the block is a plain loop over the units. Instances of
// one unit run in order on one thread, after the unit rendered its
// sources; after an instance ran, `pass_on` passes its status
// reports on: at once inside a unit (the next member needs them), and for
// the last of each unit after its level, unit by unit in the serial order,
// so that everything the instances share changes in the same order as in a
// serial run.
//
// A schedule that allows spans may run several blocks at once on threads:
// the block sources for every block of the span first, then level by level
// each unit through all of them on one thread, and after each level the
// reports of the units others hear, block by block, unit by unit; reports
// no other unit hears are passed at once. One hand-out then serves a level
// for the whole span; on a small machine handing out a level costs as much
// as a few microseconds of the units' work, so per block it would eat the
// gain.
class BlockRunner {
 public:
  // `threads`: 0 for every core the process may use; 1 for no threads at all.
  explicit BlockRunner(int threads);
  ~BlockRunner();
  BlockRunner(const BlockRunner&) = delete;
  BlockRunner& operator=(const BlockRunner&) = delete;

  // The threads a block may use (1 without oneTBB).
  int threads() const { return threads_; }
  // Holds the threads for the runs of `s` until Stop: between runs they
  // are oneTBB's again. Without Start, or with one thread, Run runs on the
  // calling thread alone.
  void Start(const Schedule& s);
  void Stop();
  // `blocks` blocks: the block sources, then the units level by level.
  // More than one block only for a schedule that allows spans, and more
  // than one thread. Called from one thread, with one schedule for every block of a run.
  void Run(const Schedule& s, const BlockWork& work, size_t blocks);

 private:
  void RunLevel(const Schedule& s, size_t level, const BlockWork& work);
  void RunSpan(const Schedule& s, const BlockWork& work, size_t blocks);
  void RunSpanLevel(const Schedule& s, size_t level, const BlockWork& work, size_t blocks);
  // Runs `run(u, k)` for units [first, last) and strides k < `strides`:
  // each unit's strides in order, units side by side on the crew, or in
  // order on this thread (one unit, or no crew).
  void ForStrides(size_t first, size_t last, size_t strides, const std::function<void(size_t, size_t)>& run);

  struct Pool;
  int threads_ = 1;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<Crew> crew_;  // between Start and Stop
};

// Holds a runner's threads for one run (see BlockRunner::Start), and gives
// them back however the run ends.
class HeldThreads {
 public:
  HeldThreads(BlockRunner& runner, const Schedule& s) : runner_(runner) { runner_.Start(s); }
  ~HeldThreads() { runner_.Stop(); }
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;

 private:
  BlockRunner& runner_;
};

}  // namespace tqhostcli
