// Turns on the allocation checks of test programs: the allowance of each module's contract, declared to the host library.
#include "tqtest/allocation_watch.h"

#include "tqhost/allocations.h"
#include "tqhost/module_contract.h"

namespace tqtest {

void WatchAllocations() {
  for (const tqhostlib::ModuleContract& c : tqhostlib::ModuleContracts()) {
    if (c.pin_change_allocations > 0) tqhostlib::DeclarePinChangeAllocations(c.name, c.pin_change_allocations);
  }
}

}  // namespace tqtest
