// Status propagation from outputs to the inputs they feed.
#include "engine/order.h"

#include <algorithm>
#include <optional>

#include "engine/loops.h"

namespace tqhostcli {

int32_t EndpointStatus(const PatchPlan& plan, const Endpoint& e) {
  // A delay line takes precedence, then a source, then an instance output, whose pin output_index
  // maps to its status slot.
  if (e.delay >= 0) return plan.delays[static_cast<size_t>(e.delay)].status;
  if (e.source >= 0) return plan.sources[static_cast<size_t>(e.source)]->status;
  const InstanceNode& n = *plan.instances[static_cast<size_t>(e.instance)];
  return n.output_status[static_cast<size_t>(n.output_index[static_cast<size_t>(e.pin)])];
}

int32_t UpsStatus(const PatchPlan& plan, const Feed& f) {
  int32_t status = ST_STATIC;
  // The largest status code among the ups wins; a feed with no ups gives ST_STATIC.
  for (const Endpoint& e : f.ups) status = std::max(status, EndpointStatus(plan, e));
  return status;
}

int32_t InitialStatus(const PatchPlan& plan, const Feed& f) {
  int32_t status = UpsStatus(plan, f);
  // An unconnected input whose first change is a ramp at clock 0 starts out streaming.
  if (!f.connected() && !f.changes.empty() && f.changes.front().ramp && f.changes.front().clock == 0) {
    status = ST_STREAMING;
  }
  return status;
}

void PassStatus(PatchPlan& plan, const Endpoint& e, uint32_t clock, int32_t status) {
  std::vector<Subscriber>* subs = nullptr;
  if (e.source >= 0) {
    SourceNode& s = *plan.sources[static_cast<size_t>(e.source)];
    // A one-off is stored as static: once passed on, the output holds its new value.
    s.status = status == ST_STREAMING ? ST_STREAMING : ST_STATIC;
    subs = &s.subscribers;
  } else {
    InstanceNode& n = *plan.instances[static_cast<size_t>(e.instance)];
    const size_t oi = static_cast<size_t>(n.output_index[static_cast<size_t>(e.pin)]);
    n.output_status[oi] = status == ST_STREAMING ? ST_STREAMING : ST_STATIC;
    subs = &n.subscribers[oi];
    // Each delay line fed by this output hears of the report now, at the writer's clock;
    // NoteDelayed puts it one delay later.
    for (int d : n.delays[oi]) NoteDelayed(plan.delays[static_cast<size_t>(d)], clock, status);
  }
  for (const auto& sub : *subs) {
    InstanceNode& dst = *plan.instances[static_cast<size_t>(sub.first)];
    if (!dst.instance) continue;  // not open yet: it starts from the status recorded above
    Feed& f = dst.feeds[static_cast<size_t>(sub.second)];
    // An input fed by several ups keeps streaming while any of them does. Example: one up streams
    // and another reports static, so the input stays streaming, and the post is skipped if that
    // was already posted.
    const int32_t combined =
        UpsStatus(plan, f) == ST_STREAMING ? ST_STREAMING : (status == ST_ONE_OFF ? ST_ONE_OFF : ST_STATIC);
    // A one-off is always posted, even twice in a row, since each carries a new value.
    if (combined != ST_ONE_OFF && combined == f.posted) continue;
    // A report can never take effect before the downstream block that is next to run.
    uint32_t at = clock;
    // The wrapping difference makes a report older than dst's next block take effect at that block
    // instead.
    if (static_cast<int32_t>(at - dst.instance->clock()) < 0) at = dst.instance->clock();
    dst.instance->post_status(at, f.pin, combined);
    f.posted = combined == ST_ONE_OFF ? ST_STATIC : combined;
  }
}

namespace {

// Passes on the first `count` reports of the instance's outbox, none
// earlier than `earliest` where given, and drops them.
void PassFirst(PatchPlan& plan, int instance, size_t count, std::optional<uint32_t> earliest) {
  InstanceNode& n = *plan.instances[static_cast<size_t>(instance)];
  for (size_t k = 0; k < count; ++k) {
    const tqhostlib::StatusReport& r = n.outbox[k];
    // Reports on pins that are not outputs are dropped without being passed on, though the erase
    // below still removes them.
    if (r.pin < 0 || r.pin >= static_cast<int32_t>(n.output_index.size())) continue;
    if (n.output_index[static_cast<size_t>(r.pin)] < 0) continue;
    Endpoint e;
    e.instance = instance;
    e.pin = r.pin;
    // Clocks are 32 bits and wrap: compared by their difference.
    const bool early = earliest && static_cast<int32_t>(r.clock - *earliest) < 0;
    PassStatus(plan, e, early ? *earliest : r.clock, r.status);
  }
  n.outbox.erase(n.outbox.begin(), n.outbox.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

void PassReports(PatchPlan& plan, int instance) {
  PassFirst(plan, instance, plan.instances[static_cast<size_t>(instance)]->outbox.size(), std::nullopt);
}

void PassReportsOfBlock(PatchPlan& plan, int instance, int64_t start, int64_t end) {
  const std::vector<tqhostlib::StatusReport>& outbox = plan.instances[static_cast<size_t>(instance)]->outbox;
  size_t count = 0;
  const uint32_t before = static_cast<uint32_t>(end);
  while (count < outbox.size() && static_cast<int32_t>(outbox[count].host_clock - before) < 0) ++count;
  PassFirst(plan, instance, count, static_cast<uint32_t>(start));
}

}  // namespace tqhostcli
