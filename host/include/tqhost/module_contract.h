// What hosts, the validator and the tests know about each module library, declared in the module's own folder.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tqhostlib {

// One module's contract, from the tq_module_contract declaration beside its
// sources. The tools read modules through this table only, so that a module
// folder holds everything that is particular to its module.
struct ModuleContract {
  std::string library;           // file name stem of the library ("name" -> name.so, name.dll)
  std::string name;              // the name the module reports for itself
  bool single_entry = false;     // exports main (else getModuleProperties and makeModule)
  bool test_only = false;        // a test module, built outside the modules folder
  bool may_diverge_inside_ranges = false;  // formulas may turn unstable for in-range controls
  int32_t pin_change_allocations = 0;      // heap blocks one pin change may allocate
  // Outputs that give finite numbers again a few blocks after a NaN or
  // infinite input turns sane.
  std::vector<std::string> recovering_outputs;
  // List pins whose values outside the list leave the outputs unwritten.
  std::vector<std::string> unwritten_outside_list;
  // Audio-rate inputs a user sets with a knob: LV2 control ports in volts.
  std::vector<std::string> lv2_controls;
  // The LV2 plug-in class, without its prefix ("FilterPlugin").
  std::string lv2_class = "UtilityPlugin";
  // A setting whose pin table gives no range, and the range an LV2 host offers for it.
  struct Lv2Range {
    std::string pin;        // the pin's name
    double minimum = 0.0;   // in the pin's own unit (seconds for a delay time)
    double maximum = 0.0;
  };
  std::vector<Lv2Range> lv2_ranges;

  bool recovers(const std::string& output) const;
  bool unwritten_outside(const std::string& list_pin) const;
};

// Every declared contract, modules of the tree and test modules alike. Safe
// to call from any thread once main has started.
const std::vector<ModuleContract>& ModuleContracts();

// The contract of the module that reports `name`, or of the library with
// that file name stem; null when none is declared.
const ModuleContract* FindModuleContract(const std::string& name);

}  // namespace tqhostlib
