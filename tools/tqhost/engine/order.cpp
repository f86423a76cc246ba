// Wiring order (Kahn's algorithm) and status propagation from outputs to the inputs they feed.
#include "engine/order.h"

#include <algorithm>

#include "error.h"

namespace tqhostcli {

std::vector<int> WiringOrder(const PatchPlan& plan, const PatchSpec& spec) {
  std::vector<int> order;
  // Kahn's algorithm over instance-to-instance connections; what remains is a cycle.
  const size_t n = plan.instances.size();
  std::vector<int> pending(n, 0);
  for (const auto& node : plan.instances) {
    for (const Feed& f : node->feeds) {
      for (const Endpoint& e : f.ups) {
        if (e.instance >= 0) ++pending[static_cast<size_t>(&node - &plan.instances[0])];
      }
    }
  }
  std::vector<bool> done(n, false);
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < n; ++i) {
      if (done[i] || pending[i] != 0) continue;
      done[i] = true;
      order.push_back(static_cast<int>(i));
      progress = true;
      for (const auto& subs : plan.instances[i]->subscribers) {
        for (const auto& s : subs) --pending[static_cast<size_t>(s.first)];
      }
    }
  }
  if (order.size() == n) return order;
  for (const ConnectionSpec& c : spec.connections) {
    const int a = plan.FindInstance(c.from.substr(0, c.from.find('.')));
    const int b = plan.FindInstance(c.to.substr(0, c.to.find('.')));
    if (a >= 0 && b >= 0 && !done[static_cast<size_t>(a)] && !done[static_cast<size_t>(b)]) {
      throw Error(c.place + ": the connections make a cycle; a patch must flow one way (no feedback loops)");
    }
  }
  throw Error(spec.label + ": the connections make a cycle");
}

int32_t EndpointStatus(const PatchPlan& plan, const Endpoint& e) {
  if (e.source >= 0) return plan.sources[static_cast<size_t>(e.source)]->status;
  const InstanceNode& n = *plan.instances[static_cast<size_t>(e.instance)];
  return n.output_status[static_cast<size_t>(n.output_index[static_cast<size_t>(e.pin)])];
}

int32_t InitialStatus(const PatchPlan& plan, const Feed& f) {
  int32_t status = ST_STATIC;
  for (const Endpoint& e : f.ups) status = std::max(status, EndpointStatus(plan, e));
  if (!f.connected() && !f.changes.empty() && f.changes.front().ramp && f.changes.front().clock == 0) {
    status = ST_STREAMING;
  }
  return status;
}

void PassStatus(PatchPlan& plan, const Endpoint& e, uint32_t clock, int32_t status) {
  std::vector<Subscriber>* subs = nullptr;
  if (e.source >= 0) {
    SourceNode& s = *plan.sources[static_cast<size_t>(e.source)];
    s.status = status == ST_STREAMING ? ST_STREAMING : ST_STATIC;
    subs = &s.subscribers;
  } else {
    InstanceNode& n = *plan.instances[static_cast<size_t>(e.instance)];
    const size_t oi = static_cast<size_t>(n.output_index[static_cast<size_t>(e.pin)]);
    n.output_status[oi] = status == ST_STREAMING ? ST_STREAMING : ST_STATIC;
    subs = &n.subscribers[oi];
  }
  for (const auto& sub : *subs) {
    InstanceNode& dst = *plan.instances[static_cast<size_t>(sub.first)];
    if (!dst.instance) continue;  // not open yet: it starts from the status recorded above
    Feed& f = dst.feeds[static_cast<size_t>(sub.second)];
    int32_t combined = status == ST_ONE_OFF ? ST_ONE_OFF : ST_STATIC;
    for (const Endpoint& up : f.ups) {
      if (EndpointStatus(plan, up) == ST_STREAMING) combined = ST_STREAMING;
    }
    if (combined != ST_ONE_OFF && combined == f.posted) continue;
    // A report can never take effect before the downstream block that is next to run.
    uint32_t at = clock;
    if (static_cast<int32_t>(at - dst.instance->clock()) < 0) at = dst.instance->clock();
    dst.instance->post_status(at, f.pin, combined);
    f.posted = combined == ST_ONE_OFF ? ST_STATIC : combined;
  }
}

}  // namespace tqhostcli
