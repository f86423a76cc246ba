// `tqhost render`: one module, its inputs and settings from the command line, as a one-instance patch.
#include "render.h"

#include <algorithm>
#include <memory>

#include "error.h"
#include "modules.h"
#include "output_target.h"
#include "pins.h"
#include "sources.h"
#include "text_format.h"
#include "values.h"

namespace tqhostcli {

// Splits a "PIN=VALUE" option text, with AssignmentSplit choosing the '=' and the module's pins
// judging the left parts.
std::pair<std::string, std::string> AssignmentSplitter::Split(const std::string& text, const std::string& option,
                                                              const std::string& example) {
  const auto is_pin = [&](const std::string& ref) {
    // With fewer than two '=' every left part counts as a pin, so "Gain=5" splits at its only '='
    // without loading the module; only texts such as "Gain (U=10)=20V" need Pins().
    if (std::count(text.begin(), text.end(), '=') < 2) return true;
    return FindPinRef(Pins(), ref) >= 0;
  };
  const size_t eq = AssignmentSplit(text, is_pin, option, example);
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// Loads the module on first use only and keeps library_, the library that instance_ is opened
// from, for later calls.
tqhostlib::Instance& AssignmentSplitter::Pins() {
  if (!instance_) {
    try {
      library_ = LoadModule(FindModule(module_, modules_dir_));
      instance_ = OpenInstance(*library_, tqhostlib::InstanceConfig{});
    } catch (const Error& err) {
      // The module's name is put in front so that a load failure is not mistaken for a fault in
      // the option text.
      throw Error("module " + module_ + ": " + err.what());
    }
  }
  return *instance_;
}

// Cut at the first '.' of the base name and lowered: "LowPass.so" gives "lowpass"; an empty result
// gives "module".
std::string InstanceNameFor(const std::string& module) {
  std::string base = Basename(module);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  base = Lower(base);
  return base.empty() ? "module" : base;
}

PatchSpec RenderPatch(const RenderArgs& args, const std::string& modules_dir) {
  AssignmentSplitter splitter(args.module, modules_dir);
  const auto SplitAssignment = [&](const std::string& text, const std::string& option, const std::string& example) {
    return splitter.Split(text, option, example);
  };
  PatchSpec p;
  p.label = "render";
  p.rate = args.rate;
  p.block = args.block;
  p.block_place = "--block";
  p.duration_place = "--duration";
  // A later setting of a pin overrides an earlier one, which is what lets Measure in plot.cpp push
  // its --each value last.
  p.later_settings_win = true;
  p.duration = args.duration;
  p.tail = args.tail;
  p.format = args.format;
  InstanceSpec inst;
  inst.name = InstanceNameFor(args.module);
  inst.module = args.module;
  inst.place = "module " + args.module;
  for (size_t i = 0; i < args.inputs.size(); ++i) {
    const auto kv = SplitAssignment(args.inputs[i], "--in", "SOURCE (voice.wav, sine:440, 0.5)");
    const std::string place = "--in " + args.inputs[i];
    // A constant is set on the pin directly instead of going through a source and a connection.
    if (IsGeneratorOrConstant(kv.second) && ParseSource(kv.second).kind == SourceKind::Constant) {
      inst.settings.push_back({kv.first, kv.second, place});
      continue;
    }
    // Named by position among the --in options, so the second --in feeds "in2" even when the first
    // was a constant.
    const std::string source = "in" + std::to_string(i + 1);
    p.sources.push_back({source, kv.second, place});
    p.connections.push_back({source, inst.name + "." + kv.first, place});
  }
  for (const std::string& s : args.settings) {
    const auto kv = SplitAssignment(s, "--set", "VALUE (a list entry, 0.5, 5V)");
    inst.settings.push_back({kv.first, kv.second, "--set " + s});
  }
  if (args.at.size() % 2 != 0) throw Error("--at takes two values: TIME PIN=VALUE");
  // Reads --at as (TIME, PIN=VALUE) pairs; the odd count was refused just above.
  for (size_t i = 0; i + 1 < args.at.size(); i += 2) {
    const auto kv = SplitAssignment(args.at[i + 1], "--at " + args.at[i], "VALUE");
    inst.at.push_back({args.at[i], kv.first, kv.second, "--at " + args.at[i] + " " + args.at[i + 1]});
  }
  for (const std::string& r : args.ramps) {
    const auto kv = SplitAssignment(r, "--ramp", "FROM..TO@T0-T1");
    inst.ramps.push_back({kv.first, kv.second, "--ramp " + r});
  }
  p.instances.push_back(inst);
  // Without --out every output of the instance is written, files named with the instance name and
  // '-' in front.
  if (args.outputs.empty()) {
    p.all_outputs_of = inst.name;
    p.all_outputs_prefix = inst.name + "-";
  }
  for (const std::string& o : args.outputs) {
    // Each --out names one pin of the one instance; its channel is "instance.pin".
    const auto kv = SplitAssignment(o, "--out", "FILE");
    OutputSpec out;
    out.file = kv.second;
    out.channels.push_back(inst.name + "." + kv.first);
    out.place = "--out " + o;
    p.outputs.push_back(out);
  }
  return p;
}

}  // namespace tqhostcli
