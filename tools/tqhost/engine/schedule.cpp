// Cutting a patch's block into units and levels, and running them on oneTBB's threads.
#include "engine/schedule.h"

#include <algorithm>
#include <optional>

#include "engine/patch_plan.h"

#include "engine/crew.h"

#ifdef TQ_HAVE_TBB
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#endif

namespace tqhostcli {

namespace {

// The instances each instance reads from and feeds, without loops' delayed connections.
struct Links {
  std::vector<std::vector<int>> ups, downs;  // distinct, ascending
};

Links LinksOf(const PatchPlan& plan) {
  const size_t n = plan.instances.size();
  Links l{std::vector<std::vector<int>>(n), std::vector<std::vector<int>>(n)};
  for (size_t i = 0; i < n; ++i) {
    for (const Feed& f : plan.instances[i]->feeds) {
      for (const Endpoint& e : f.ups) {
        if (e.instance >= 0 && e.delay < 0) l.ups[i].push_back(e.instance);
      }
    }
    for (const auto& subs : plan.instances[i]->subscribers) {
      for (const Subscriber& s : subs) l.downs[i].push_back(s.first);
    }
  }
  for (auto* lists : {&l.ups, &l.downs}) {
    for (auto& v : *lists) {
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
    }
  }
  return l;
}

// Instances so that each comes after those it reads from (Kahn's algorithm, lowest index first).
std::vector<int> TopologicalOrder(const Links& l) {
  const size_t n = l.ups.size();
  std::vector<size_t> waiting(n);
  std::vector<int> ready, order;
  for (size_t i = 0; i < n; ++i) {
    waiting[i] = l.ups[i].size();
    if (waiting[i] == 0) ready.push_back(static_cast<int>(i));
  }
  while (!ready.empty()) {
    std::pop_heap(ready.begin(), ready.end(), std::greater<int>());
    const int i = ready.back();
    ready.pop_back();
    order.push_back(i);
    for (int d : l.downs[static_cast<size_t>(i)]) {
      if (--waiting[static_cast<size_t>(d)] == 0) {
        ready.push_back(d);
        std::push_heap(ready.begin(), ready.end(), std::greater<int>());
      }
    }
  }
  return order;  // complete: the delayed connections broke every loop
}

// `to` continues the chain of `from`: the only instance it feeds, fed by it alone.
bool Continues(const Links& l, int from, int to) {
  return l.downs[static_cast<size_t>(from)].size() == 1 && l.ups[static_cast<size_t>(to)].size() == 1 &&
         l.ups[static_cast<size_t>(to)][0] == from;
}

struct Unit {
  int level = 0;
  std::vector<int> members;
};

std::vector<Unit> ChainUnits(const Links& l, const std::vector<int>& topological) {
  const size_t n = l.ups.size();
  std::vector<int> unit_of(n, -1);
  std::vector<Unit> units;
  for (int head : topological) {
    if (unit_of[static_cast<size_t>(head)] >= 0) continue;
    Unit u;
    // Its ups came earlier in the order, so their units are known.
    for (int up : l.ups[static_cast<size_t>(head)]) {
      const Unit& from = units[static_cast<size_t>(unit_of[static_cast<size_t>(up)])];
      u.level = std::max(u.level, from.level + 1);
    }
    for (int m = head;;) {
      u.members.push_back(m);
      unit_of[static_cast<size_t>(m)] = static_cast<int>(units.size());
      const auto& downs = l.downs[static_cast<size_t>(m)];
      if (downs.size() != 1 || !Continues(l, m, downs[0])) break;
      m = downs[0];
    }
    units.push_back(std::move(u));
  }
  std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    return a.level != b.level ? a.level < b.level : a.members[0] < b.members[0];
  });
  return units;
}

// The unit whose members alone read source `src`, or -1: read by several
// units or by none, or a file (its channels share one reader).
int OwningUnit(const PatchPlan& plan, size_t src, const std::vector<int>& unit_of) {
  const SourceNode& node = *plan.sources[src];
  if (node.spec.kind == SourceKind::File || node.subscribers.empty()) return -1;
  const int unit = unit_of[static_cast<size_t>(node.subscribers.front().first)];
  for (const Subscriber& sub : node.subscribers) {
    if (unit_of[static_cast<size_t>(sub.first)] != unit) return -1;
  }
  return unit;
}

// Whether the schedule allows spans (see Schedule::spans), and which units others hear.
// `unit_of`: each instance's unit; `level_of`: each unit's level.
void MarkSpans(const PatchPlan& plan, Schedule& s, const std::vector<int>& unit_of, const std::vector<int>& level_of) {
  const size_t units = s.unit_starts.size() - 1;
  s.tail_heard.assign(units, 0);
  s.spans = true;
  for (size_t i = 0; i < plan.instances.size(); ++i) {
    const size_t unit = static_cast<size_t>(unit_of[i]);
    for (const Feed& f : plan.instances[i]->feeds) {
      int level = -1;
      for (const Endpoint& e : f.ups) {
        if (e.delay >= 0) {
          const size_t writer = static_cast<size_t>(plan.delays[static_cast<size_t>(e.delay)].from.instance);
          if (static_cast<size_t>(unit_of[writer]) != unit) s.spans = false;
          continue;
        }
        if (e.instance < 0) continue;
        const size_t from = static_cast<size_t>(unit_of[static_cast<size_t>(e.instance)]);
        if (from == unit) continue;
        s.tail_heard[from] = 1;
        if (f.delayed) s.spans = false;
        if (level >= 0 && level != level_of[from]) s.spans = false;
        level = level_of[from];
      }
    }
  }
  for (size_t u = 0; u < units; ++u) {
    if (!s.tail_heard[u]) continue;
    const InstanceNode& tail = *plan.instances[static_cast<size_t>(s.order[s.unit_starts[u + 1] - 1])];
    for (const auto& lines : tail.delays) {
      if (!lines.empty()) s.spans = false;
    }
  }
}

void PlaceSources(const PatchPlan& plan, Schedule& s, const std::vector<int>& unit_of) {
  s.unit_sources.assign(s.unit_starts.size() - 1, {});
  for (size_t src = 0; src < plan.sources.size(); ++src) {
    const int unit = OwningUnit(plan, src, unit_of);
    (unit < 0 ? s.block_sources : s.unit_sources[static_cast<size_t>(unit)]).push_back(static_cast<int>(src));
  }
}

}  // namespace

bool Schedule::parallel() const { return level_starts.size() < unit_starts.size(); }

Schedule PlanSchedule(const PatchPlan& plan) {
  const Links links = LinksOf(plan);
  const std::vector<Unit> units = ChainUnits(links, TopologicalOrder(links));
  Schedule s;
  std::vector<int> unit_of(plan.instances.size(), -1), level_of(units.size());
  for (size_t u = 0; u < units.size(); ++u) {
    if (u == 0 || units[u].level != units[u - 1].level) s.level_starts.push_back(u);
    s.unit_starts.push_back(s.order.size());
    s.order.insert(s.order.end(), units[u].members.begin(), units[u].members.end());
    for (int m : units[u].members) unit_of[static_cast<size_t>(m)] = static_cast<int>(u);
    level_of[u] = units[u].level;
  }
  s.unit_starts.push_back(s.order.size());
  s.level_starts.push_back(units.size());
  PlaceSources(plan, s, unit_of);
  MarkSpans(plan, s, unit_of, level_of);
  return s;
}

#ifdef TQ_HAVE_TBB
// The arena's threads. A count beyond the cores' needs a control, which
// holds for the whole process: it is made only then, so that an engine
// asking for fewer threads leaves other users of oneTBB in the process as
// they were. The crew's helpers run as tasks of `helpers`.
struct BlockRunner::Pool {
  explicit Pool(int threads) : arena(threads) {
    if (threads > oneapi::tbb::info::default_concurrency()) {
      control.emplace(oneapi::tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    }
    arena.initialize();
  }
  std::optional<oneapi::tbb::global_control> control;
  oneapi::tbb::task_arena arena;
  oneapi::tbb::task_group helpers;
};
#else
struct BlockRunner::Pool {};
#endif

BlockRunner::BlockRunner(int threads) {
#ifdef TQ_HAVE_TBB
  threads_ = threads > 0 ? threads : oneapi::tbb::info::default_concurrency();
  if (threads_ > 1) pool_ = std::make_unique<Pool>(threads_);
#else
  (void)threads;
  threads_ = 1;
#endif
}

BlockRunner::~BlockRunner() = default;

void BlockRunner::Start(const Schedule& s) {
#ifdef TQ_HAVE_TBB
  size_t widest = 0;
  for (size_t l = 0; l + 1 < s.level_starts.size(); ++l) widest = std::max(widest, s.level_starts[l + 1] - s.level_starts[l]);
  if (!pool_ || widest < 2) return;
  // A unit runs on one thread at a time: a level of n units keeps the
  // caller and n - 1 helpers busy at most, and more would only hold
  // oneTBB's threads from other users in the process.
  const int helpers = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads_ - 1), widest - 1));
  Pool& pool = *pool_;
  // Each helper isolated: a module that waits for oneTBB work of its own
  // inside a stride never takes another helper's task, which would wait
  // for hand-outs that only the stride's end lets come.
  crew_ = std::make_unique<Crew>(
      helpers, widest, /*spin=*/!pool.control,  // no spinning where threads outnumber the cores
      [&pool](std::function<void()> help) {
        pool.arena.execute([&] {
          pool.helpers.run([help = std::move(help)] { oneapi::tbb::this_task_arena::isolate(help); });
        });
      },
      [&pool] { pool.arena.execute([&] { pool.helpers.wait(); }); });
#else
  (void)s;
#endif
}

void BlockRunner::Stop() { crew_.reset(); }

namespace {

// Strides a unit's span of blocks is cut into, so that a core that falls
// behind hands units to the other within the span (see Crew).
constexpr size_t kStridesPerSpan = 8;

// Unit `u` in block `b` of the span: its sources, then its members in
// order. `defer_tail`: the last member's reports wait for the caller (see
// BlockRunner).
void RunUnit(const Schedule& s, size_t u, const BlockWork& work, size_t b, bool defer_tail) {
  for (int src : s.unit_sources[u]) work.render(src, b);
  for (size_t k = s.unit_starts[u]; k < s.unit_starts[u + 1]; ++k) {
    const int i = s.order[k];
    work.process(i, b);
    if (!(defer_tail && k + 1 == s.unit_starts[u + 1])) work.pass_on(i);
  }
}

}  // namespace

void BlockRunner::Run(const Schedule& s, const BlockWork& work, size_t blocks) {
  if (blocks > 1) {
    RunSpan(s, work, blocks);
    return;
  }
  for (int src : s.block_sources) work.render(src, 0);
  if (!crew_) {
    for (size_t u = 0; u < s.unit_sources.size(); ++u) RunUnit(s, u, work, 0, false);
    return;
  }
  for (size_t level = 0; level + 1 < s.level_starts.size(); ++level) RunLevel(s, level, work);
}

void BlockRunner::RunSpan(const Schedule& s, const BlockWork& work, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b) {
    for (int src : s.block_sources) work.render(src, b);
  }
  for (size_t level = 0; level + 1 < s.level_starts.size(); ++level) RunSpanLevel(s, level, work, blocks);
}

void BlockRunner::RunSpanLevel(const Schedule& s, size_t level, const BlockWork& work, size_t blocks) {
  const size_t first = s.level_starts[level];
  const size_t last = s.level_starts[level + 1];
  const size_t strides = std::min(blocks, kStridesPerSpan);
  ForStrides(first, last, strides, [&](size_t u, size_t k) {
    const bool defer_tail = s.tail_heard[u] != 0;
    for (size_t b = blocks * k / strides; b < blocks * (k + 1) / strides; ++b) RunUnit(s, u, work, b, defer_tail);
  });
  // What the next levels hear, in the order a block-by-block run tells it.
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t u = first; u < last; ++u) {
      if (s.tail_heard[u]) work.pass_block(s.order[s.unit_starts[u + 1] - 1], b);
    }
  }
}

void BlockRunner::RunLevel(const Schedule& s, size_t level, const BlockWork& work) {
  const size_t first = s.level_starts[level];
  const size_t last = s.level_starts[level + 1];
  ForStrides(first, last, 1, [&](size_t u, size_t) { RunUnit(s, u, work, 0, true); });
  for (size_t u = first; u < last; ++u) work.pass_on(s.order[s.unit_starts[u + 1] - 1]);
}

void BlockRunner::ForStrides(size_t first, size_t last, size_t strides,
                             const std::function<void(size_t, size_t)>& run) {
  if (crew_ && last - first > 1) {
    crew_->ForStrides(last - first, static_cast<int32_t>(strides),
                      [&](size_t u, int32_t k) { run(first + u, static_cast<size_t>(k)); });
    return;
  }
  for (size_t u = first; u < last; ++u) {
    for (size_t k = 0; k < strides; ++k) run(u, k);
  }
}

}  // namespace tqhostcli
