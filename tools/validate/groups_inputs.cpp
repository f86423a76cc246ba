// Inputs and output checks: every stimulus on every audio input, every list entry, random status changes, recovery after NaN.
#include <algorithm>
#include <cmath>

#include "groups.h"
#include "tqhost/module_contract.h"

namespace tqvalidate {

namespace {

// The sweep order of stimuli; the last three are the non-finite ones that SignalsOnInput follows
// with a recovery phase.
constexpr Signal kSignals[] = {Signal::Silence, Signal::Dc,      Signal::Noise, Signal::LoudNoise,
                               Signal::Nyquist, Signal::Denormal, Signal::Huge, Signal::NegHuge,
                               Signal::Inf,     Signal::NegInf,  Signal::NaN};

// What the module's contract promises; a module without one promises the
// defaults: no recovery after non-finite input (it may keep a poisoned
// state), finite output inside the ranges, every list value written.
const tqhostlib::ModuleContract& ContractOf(const std::string& module) {
  static const tqhostlib::ModuleContract kNone;
  const tqhostlib::ModuleContract* c = tqhostlib::FindModuleContract(module);
  return c ? *c : kNone;
}

// Outputs that need not turn finite again after a non-finite input.
std::vector<std::string> OutputsWithoutRecovery(CheckedInstance& p, const tqhostlib::ModuleContract& contract) {
  // Names the audio outputs the contract does not say recover; the list becomes the outputs
  // allowed to stay non-finite.
  std::vector<std::string> names;
  for (int32_t pin : p.audio_outputs()) {
    const std::string& name = p.instance().pin(pin).name;
    if (!contract.recovers(name)) names.push_back(name);
  }
  return names;
}

// True only when the pin's range holds the value checked for the stimulus: 0, 0.5, or -1 to 1;
// every other stimulus gives false. A range of 0 to 1 accepts DC but not noise.
bool StimulusInRange(Signal s, const Range& r) {
  switch (s) {
    case Signal::Silence:
    case Signal::Denormal: return r.low <= 0.0 && r.high >= 0.0;
    case Signal::Dc: return r.low <= 0.5 && r.high >= 0.5;
    case Signal::Noise:
    case Signal::Nyquist: return r.low <= -1.0 && r.high >= 1.0;
    default: return false;
  }
}

// Non-output pins of list type, by index.
std::vector<int32_t> EnumPins(CheckedInstance& p) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < p.instance().pin_count(); ++i) {
    const auto& pin = p.instance().pin(i);
    if (pin.datatype == DT_ENUM && !pin.is_output()) v.push_back(i);
  }
  return v;
}

// One stimulus on one input of a fresh instance, streaming from Open: four 256-sample blocks,
// then, for non-finite stimuli, eight sane blocks for recovery.
std::string SignalsOnInput(Context& c, int32_t pin, Signal s) {
  const int32_t block = 256;
  CheckedInstance p(c.library, Config(48000.0f, block));
  if (!p.valid()) return p.finding();
  p.instance().set_initial_status(pin, ST_STREAMING);
  p.Open();
  const auto& info = p.instance().pin(pin);
  const std::string at = std::string(SignalName(s)) + " on \"" + info.name + "\": ";
  const tqhostlib::ModuleContract& contract = ContractOf(c.name);
  // Finite output is demanded only for a stimulus inside the pin's range on a module whose
  // contract does not allow divergence there; normal output also needs a non-denormal stimulus.
  p.expect.finite = StimulusInRange(s, PinRange(info)) && !contract.may_diverge_inside_ranges;
  p.expect.normal = p.expect.finite && s != Signal::Denormal;
  for (int b = 0; b < 4 && p.ok(); ++b) {
    FillSane(p, block, c.rng);
    FillSignal(p.instance().buffer(pin), block, s, c.rng, static_cast<uint64_t>(b) * block);
    p.Block(block, "stimulus");
  }
  if (!p.ok()) return at + p.finding();
  if (s != Signal::NaN && s != Signal::Inf && s != Signal::NegInf) return "";
  // Sane input again: the recovering outputs must come back to finite
  // numbers within a few blocks.
  p.expect.finite = false;
  p.expect.normal = false;
  p.expect.not_finite_allowed = OutputsWithoutRecovery(p, contract);
  // The module gets four blocks, 1024 samples at 48 kHz, to settle; from the fifth block every
  // output not exempted must be finite.
  for (int b = 0; b < 8; ++b) {
    if (b == 4) p.expect.finite = true;
    FillSane(p, block, c.rng);
    p.Block(block, "after the stimulus ended");
  }
  return p.ok() ? "" : at + "no recovery: " + p.finding();
}

// Posts each listed value of one list pin, then values outside the list, on one instance, running
// three blocks after each; the first finding names the pin and value.
std::string ListValues(Context& c, int32_t pin) {
  const int32_t block = 128;
  CheckedInstance p(c.library, Config(44100.0f, block));
  p.Open();
  const auto& info = p.instance().pin(pin);
  const std::vector<ListEntry> entries = ListEntries(info);
  if (entries.empty()) return "";
  int low = entries[0].value, high = entries[0].value;
  for (const auto& e : entries) {
    low = std::min(low, e.value);
    high = std::max(high, e.value);
  }
  std::vector<std::pair<int, bool>> values;  // value, in the list
  for (const auto& e : entries) values.push_back({e.value, true});
  // Only values absent from the list are added: a list of 0, 1 and 2 adds 3, -1, 32767 and -32768.
  for (int v : {high + 1, low - 1, 32767, -32768}) {
    if (std::none_of(entries.begin(), entries.end(), [v](const ListEntry& e) { return e.value == v; })) {
      values.push_back({v, false});
    }
  }
  for (const auto& [value, listed] : values) {
    // Listed values demand written, finite and normal output; other values demand only written
    // output, and not even that on a pin the contract names as unwritten outside the list.
    p.expect.written = listed || !ContractOf(c.name).unwritten_outside(info.name);
    p.expect.finite = listed;
    p.expect.normal = listed;
    // Values follow one another on the same instance, so each starts from the state the previous
    // one left.
    p.instance().post_value(p.instance().clock() + 3, pin, value, ST_ONE_OFF);
    for (int b = 0; b < 3; ++b) {
      FillSane(p, block, c.rng);
      p.Block(block, "list value");
    }
    if (!p.ok()) return "\"" + info.name + "\" = " + std::to_string(value) + ": " + p.finding();
  }
  return "";
}

// Runs 200 rounds in quick mode, 2000 otherwise, each posting up to three random changes on random
// non-output pins before a block; list pins get a listed value with the status, other pins the
// status alone.
std::string RandomStatusChanges(Context& c) {
  const int32_t block = 64;
  CheckedInstance p(c.library, Config(44100.0f, block));
  p.Open();
  std::vector<int32_t> pins;
  for (int32_t i = 0; i < p.instance().pin_count(); ++i) {
    if (!p.instance().pin(i).is_output()) pins.push_back(i);
  }
  if (pins.empty()) return "";
  const int rounds = c.options.quick ? 200 : 2000;
  for (int r = 0; r < rounds && p.ok(); ++r) {
    const int changes = static_cast<int>(c.rng() % 4);
    for (int k = 0; k < changes; ++k) {
      const int32_t pin = pins[c.rng() % pins.size()];
      // The modulus block + 1 lets a change land anywhere from the clock to the sample just past
      // the block.
      const uint32_t at = p.instance().clock() + static_cast<uint32_t>(c.rng() % (block + 1));
      const int32_t status = static_cast<int32_t>(c.rng() % 3);
      const auto& info = p.instance().pin(pin);
      if (info.datatype == DT_ENUM) {
        const std::vector<ListEntry> entries = ListEntries(info);
        if (!entries.empty()) p.instance().post_value(at, pin, entries[c.rng() % entries.size()].value, status);
      } else {
        p.instance().post_status(at, pin, status);
      }
    }
    FillSane(p, block, c.rng);
    p.Block(block, "random status changes");
  }
  return p.finding();
}

}  // namespace

// Opens a shape instance to learn the pins, records skips for the parts that cannot run, then
// tries every stimulus on every audio input, every list pin's values and random status changes,
// returning the first finding.
GroupResult InputsGroup(Context& c) {
  CheckedInstance shape(c.library, Config(44100.0f, 64));
  shape.Open();
  bool any_input = false;
  for (int32_t i = 0; i < shape.instance().pin_count(); ++i) any_input |= !shape.instance().pin(i).is_output();
  if (!any_input) return GroupResult{Outcome::Skip, "the module has no input pin"};
  if (shape.audio_inputs().empty()) c.Skip("stimuli", "the module has no audio input");
  const tqhostlib::ModuleContract& contract = ContractOf(c.name);
  // Also true when the module has no audio outputs, since both counts are then 0.
  if (OutputsWithoutRecovery(shape, contract).size() == shape.audio_outputs().size()) {
    c.Skip("recovery after non-finite input", "the module does not promise it");
  }
  if (contract.may_diverge_inside_ranges) {
    c.Skip("finite output for stimuli inside the ranges",
           "the module's filters may turn unstable inside its ranges; it promises recovery instead");
  }
  if (EnumPins(shape).empty()) c.Skip("list values", "the module has no list pin");
  for (int32_t pin : shape.audio_inputs()) {
    for (Signal s : kSignals) {
      const std::string f = SignalsOnInput(c, pin, s);
      if (!f.empty()) return Result(f);
    }
  }
  for (int32_t pin : EnumPins(shape)) {
    const std::string f = ListValues(c, pin);
    if (!f.empty()) return Result(f);
  }
  return Result(RandomStatusChanges(c));
}

// Long runs of sane input on every combination of streaming and static
// inputs: every sample written, finite and normal.
GroupResult OutputsGroup(Context& c) {
  if (!tqhostlib::AllocationsCounted()) c.Skip("allocations while processing", "this build counts no allocations");
  CheckedInstance shape(c.library, Config(44100.0f, 64));
  shape.Open();
  const auto inputs = shape.audio_inputs();
  // Every streaming/static combination of up to six inputs: 3 inputs give 8 masks, and mask 5
  // streams inputs 0 and 2; inputs past the sixth stay static.
  const size_t combos = inputs.size() < 6 ? (size_t{1} << inputs.size()) : 64;
  const int blocks = c.options.quick ? 40 : 400;
  for (size_t mask = 0; mask < combos; ++mask) {
    CheckedInstance p(c.library, Config(44100.0f, 128));
    for (size_t i = 0; i < inputs.size() && i < 6; ++i) {
      p.instance().set_initial_status(inputs[i], (mask >> i) & 1 ? ST_STREAMING : ST_STATIC);
    }
    p.Open();
    std::vector<float> constants(inputs.size(), 0.0f);
    for (int b = 0; b < blocks && p.ok(); ++b) {
      // Static inputs keep one value; streaming ones get fresh noise near their defaults.
      FillSane(p, 128, c.rng);
      for (size_t i = 0; i < inputs.size(); ++i) {
        const bool streaming = i < 6 && ((mask >> i) & 1);
        if (streaming) continue;
        // A static input keeps the first sample FillSane gave it in block 0, refilled over the
        // fresh noise each block.
        if (b == 0) constants[i] = p.instance().buffer(inputs[i])[0];
        p.instance().fill(inputs[i], constants[i]);
      }
      p.Block(128, "sane input");
    }
    // Then silence for a long time: decaying state must not leave subnormals.
    for (int32_t pin : inputs) {
      p.instance().fill(pin, 0.0f);
      // The status change at the current clock makes every input static for the silent run, four
      // times as long as the signal run.
      p.instance().post_status(p.instance().clock(), pin, ST_STATIC);
    }
    for (int b = 0; b < blocks * 4 && p.ok(); ++b) p.Block(128, "silence after signal");
    if (!p.ok()) return Result("streaming mask " + std::to_string(mask) + ": " + p.finding());
  }
  return Result("");
}

}  // namespace tqvalidate
