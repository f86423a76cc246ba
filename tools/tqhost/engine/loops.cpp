// Feedback: choosing the connections that close a loop, and running them one block late.
#include "engine/loops.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/order.h"

namespace tqhostcli {

namespace {

// A connection between two instances, as the search walks it.
struct Wire {
  Endpoint from;
  int to = -1;    // instance
  int feed = -1;  // index into its feeds
  size_t up = 0;  // index into that feed's ups
  std::string label;
};

// Every instance-to-instance connection in the patch's order, with where it landed in BuildConnections.
std::vector<Wire> Wires(const PatchPlan& plan, const PatchSpec& spec) {
  std::vector<Wire> wires;
  std::map<std::pair<int, int32_t>, size_t> ups_seen;  // (instance, pin) -> connections so far
  for (const ConnectionSpec& c : spec.connections) {
    const Endpoint from = plan.ResolveEndpoint(c.from, c.place);
    const Endpoint to = plan.ResolveEndpoint(c.to, c.place);
    const size_t up = ups_seen[{to.instance, to.pin}]++;
    if (from.instance < 0) continue;
    const InstanceNode& dst = *plan.instances[static_cast<size_t>(to.instance)];
    int feed = 0;
    while (dst.feeds[static_cast<size_t>(feed)].pin != to.pin) ++feed;
    wires.push_back({from, to.instance, feed, up, c.from + " -> " + c.to});
  }
  return wires;
}

// The wires that reach an instance already on the search's path: the back edges.
std::vector<size_t> BackEdges(size_t instances, const std::vector<Wire>& wires) {
  std::vector<std::vector<size_t>> out(instances);
  for (size_t w = 0; w < wires.size(); ++w) out[static_cast<size_t>(wires[w].from.instance)].push_back(w);
  enum : char { kUnseen, kOnPath, kDone };
  std::vector<char> state(instances, kUnseen);
  std::vector<size_t> back;
  // An explicit stack of (instance, next wire to follow), so that long chains need no deep recursion.
  std::vector<std::pair<size_t, size_t>> path;
  for (size_t root = 0; root < instances; ++root) {
    if (state[root] != kUnseen) continue;
    state[root] = kOnPath;
    path.push_back({root, 0});
    while (!path.empty()) {
      auto& [node, next] = path.back();
      if (next == out[node].size()) {
        state[node] = kDone;
        path.pop_back();
        continue;
      }
      const size_t w = out[node][next++];
      const size_t to = static_cast<size_t>(wires[w].to);
      if (state[to] == kOnPath) {
        back.push_back(w);
      } else if (state[to] == kUnseen) {
        state[to] = kOnPath;
        path.push_back({to, 0});
      }
    }
  }
  std::sort(back.begin(), back.end());  // in the patch's order, for the report
  return back;
}

// Turns a wire into a line: the reader's up names it, and the writer reports to it.
void MakeLine(PatchPlan& plan, const Wire& w) {
  DelayLine line;
  line.from = w.from;
  line.label = w.label;
  line.length = plan.block.max;
  line.ring.assign(static_cast<size_t>(line.length), 0.0f);
  line.block.assign(static_cast<size_t>(line.length), 0.0f);
  const int index = static_cast<int>(plan.delays.size());
  plan.delays.push_back(std::move(line));
  Feed& f = plan.instances[static_cast<size_t>(w.to)]->feeds[static_cast<size_t>(w.feed)];
  f.ups[w.up].delay = index;
  f.delayed = true;
  InstanceNode& writer = *plan.instances[static_cast<size_t>(w.from.instance)];
  const size_t oi = static_cast<size_t>(writer.output_index[static_cast<size_t>(w.from.pin)]);
  std::vector<Subscriber>& subs = writer.subscribers[oi];
  subs.erase(std::find(subs.begin(), subs.end(), Subscriber{w.to, w.feed}));
  writer.delays[oi].push_back(index);
}

// The reader's input now carries what the line carries from `at` on:
// posted when the input's combined status changes, or as a one-off when it
// stays settled at a new value.
void Tell(PatchPlan& plan, InstanceNode& reader, Feed& f, int64_t at, int32_t settled_as) {
  const int32_t combined = UpsStatus(plan, f);
  const uint32_t clock = static_cast<uint32_t>(at);
  if (combined == ST_STREAMING) {
    if (f.posted != ST_STREAMING) reader.instance->post_status(clock, f.pin, ST_STREAMING);
    f.posted = ST_STREAMING;
    return;
  }
  reader.instance->post_status(clock, f.pin, f.posted == ST_STREAMING ? settled_as : ST_ONE_OFF);
  f.posted = ST_STATIC;
}

// A report of the writer reaches the line at `at`.
void Declare(PatchPlan& plan, InstanceNode& reader, Feed& f, DelayLine& line, const DelayLine::Report& r,
             int64_t clock) {
  const int32_t before = line.declared;
  line.declared = r.status == ST_STREAMING ? ST_STREAMING : ST_STATIC;
  if (line.declared == ST_STREAMING) {
    // Said again while streaming, it changes nothing: the samples tell.
    if (before == ST_STREAMING) return;
    line.run_length = 0;
    if (line.status == ST_STREAMING) return;
    line.status = ST_STREAMING;
    Tell(plan, reader, f, r.clock, ST_STREAMING);
    return;
  }
  const float value = line.block[static_cast<size_t>(r.clock - clock)];
  const bool changed = line.status == ST_STREAMING || !SameBits(value, line.settled);
  line.status = ST_STATIC;
  line.settled = value;
  if (changed) Tell(plan, reader, f, r.clock, r.status);
}

// Calls `piece(i, at, count)` for the samples i .. i + count - 1 of a block
// of `n` at `clock` and the ring positions at .. at + count - 1 that hold
// them (the clock modulo the delay): two pieces at most, since a block is
// never longer than the delay, where a division per sample cost more than
// the rest of a light module's block.
template <class Piece>
void ForRingPieces(const DelayLine& line, int64_t clock, int32_t n, Piece piece) {
  const int32_t at = static_cast<int32_t>(clock % line.length);
  const int32_t first = n < line.length - at ? n : line.length - at;
  piece(0, at, first);
  if (first < n) piece(first, 0, n - first);
}

// Sample `i` of a line the writer says streams: a whole delay of one value
// settles it, and the next different sample streams again. So a loop whose
// modules keep each other streaming while nothing moves still settles.
void Watch(PatchPlan& plan, InstanceNode& reader, Feed& f, DelayLine& line, int64_t clock, int32_t i) {
  const float x = line.block[static_cast<size_t>(i)];
  if (SameBits(x, line.run_value)) {
    ++line.run_length;
  } else {
    line.run_value = x;
    line.run_length = 1;
    if (line.status != ST_STREAMING) {
      line.status = ST_STREAMING;
      Tell(plan, reader, f, clock + i, ST_STREAMING);
    }
  }
  if (line.status == ST_STREAMING && line.run_length >= line.length) {
    line.status = ST_STATIC;
    line.settled = x;
    Tell(plan, reader, f, clock + i, ST_ONE_OFF);
  }
}

}  // namespace

void CloseLoops(PatchPlan& plan, const PatchSpec& spec) {
  for (auto& node : plan.instances) node->delays.resize(node->outputs.size());
  const std::vector<Wire> wires = Wires(plan, spec);
  for (size_t w : BackEdges(plan.instances.size(), wires)) MakeLine(plan, wires[w]);
}

void ReadDelayed(PatchPlan& plan, InstanceNode& reader, Feed& f, int64_t clock, int32_t n) {
  for (const Endpoint& up : f.ups) {
    if (up.delay < 0) continue;
    DelayLine& line = plan.delays[static_cast<size_t>(up.delay)];
    // The samples written `length` ago sit where this block's samples go;
    // before the first write the ring is silent.
    ForRingPieces(line, clock, n, [&line](int32_t i, int32_t at, int32_t count) {
      std::memcpy(line.block.data() + i, line.ring.data() + at, static_cast<size_t>(count) * sizeof(float));
    });
    // Reports are due at their clocks, a streaming line is watched sample by
    // sample in between. A report noted while the block runs is due a whole
    // delay later, past the block (n never exceeds the delay).
    for (int32_t i = 0; i < n;) {
      for (; line.next < line.pending.size() && line.pending[line.next].clock <= clock + i; ++line.next) {
        Declare(plan, reader, f, line, line.pending[line.next], clock);
      }
      const int64_t due = line.next < line.pending.size() ? line.pending[line.next].clock - clock : n;
      const int32_t until = due < n ? static_cast<int32_t>(due) : n;
      if (line.declared != ST_STREAMING) {
        i = until;
        continue;
      }
      for (; i < until; ++i) Watch(plan, reader, f, line, clock, i);
    }
    if (line.next == line.pending.size()) {
      line.pending.clear();
      line.next = 0;
    }
  }
}

void WriteDelayed(PatchPlan& plan, const InstanceNode& writer, int64_t clock, int32_t n) {
  for (size_t o = 0; o < writer.delays.size(); ++o) {
    if (writer.delays[o].empty()) continue;
    const float* out = writer.instance->buffer(writer.outputs[o]);
    for (int d : writer.delays[o]) {
      DelayLine& line = plan.delays[static_cast<size_t>(d)];
      ForRingPieces(line, clock, n, [&line, out](int32_t i, int32_t at, int32_t count) {
        std::memcpy(line.ring.data() + at, out + i, static_cast<size_t>(count) * sizeof(float));
      });
    }
  }
}

void NoteDelayed(DelayLine& line, int64_t clock, int32_t status) {
  const int64_t at = clock + line.length;
  // Reports at one clock come down to the last: the reader hears the net change.
  if (line.pending.size() > line.next && line.pending.back().clock == at) {
    line.pending.back().status = status;
    return;
  }
  line.pending.push_back({at, status});
}

}  // namespace tqhostcli
