// Lookups in the table of module contracts generated from the module folders.
#include "tqhost/module_contract.h"

#include <algorithm>

namespace tqhostlib {

namespace {

// Linear search with exact string equality, so case and spacing must match; an empty list lists
// nothing.
bool Lists(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool ModuleContract::recovers(const std::string& output) const { return Lists(recovering_outputs, output); }

bool ModuleContract::unwritten_outside(const std::string& list_pin) const {
  return Lists(unwritten_outside_list, list_pin);
}

// Every contract is checked by name before any is checked by library, so a contract whose name
// matches wins over another whose library matches. The pointer refers to the table entry itself.
const ModuleContract* FindModuleContract(const std::string& name) {
  for (const ModuleContract& c : ModuleContracts()) {
    if (c.name == name) return &c;
  }
  for (const ModuleContract& c : ModuleContracts()) {
    if (c.library == name) return &c;
  }
  return nullptr;
}

}  // namespace tqhostlib
