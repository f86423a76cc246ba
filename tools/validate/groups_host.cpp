// Host misbehaviour: pin counts too small and too large, events for missing pins, null pointers, close without open.
#include <cstring>

#include "groups.h"

namespace tqvalidate {

namespace {

// Learns how many pin descriptions the module gives, then runs eight blocks on fresh instances
// whose host pin count is 0, 1, one short, one over and three over that number; the first finding
// names both counts.
std::string PinCounts(Context& c) {
  if (c.library.kind() == tqhostlib::EntryKind::SingleEntry) {
    c.Skip("pin counts", "a single-entry module counts its pins from its own descriptions; the host has no say");
    return "";
  }
  int32_t described = 0;
  {
    CheckedInstance shape(c.library, Config(44100.0f, 64));
    if (!shape.valid()) return shape.finding();
    described = static_cast<int32_t>(shape.instance().descriptions().size());
  }
  // With 5 descriptions the counts are 0, 1, 4, 6 and 8; with none, the third is -1 and is skipped
  // below.
  for (int32_t count : {0, 1, described - 1, described + 1, described + 3}) {
    if (count < 0) continue;
    auto config = Config(44100.0f, 64);
    config.pin_count = count;
    CheckedInstance p(c.library, config);
    // A host with too few pins gets silence, not necessarily written outputs.
    p.expect = Expectations{false, false, false, {}};
    p.Open();
    for (int b = 0; b < 8; ++b) {
      FillSane(p, 64, c.rng);
      for (int32_t i = 0; i < p.instance().pin_count(); ++i) {
        // Each non-output pin gets a status change five samples past the clock, inside the
        // 64-sample block about to run.
        if (!p.instance().pin(i).is_output()) p.instance().post_status(p.instance().clock() + 5, i, ST_STREAMING);
      }
      p.Block(64, "unusual pin count");
    }
    if (!p.ok()) return std::to_string(count) + " host pins for " + std::to_string(described) + " descriptions: " +
                        p.finding();
  }
  return "";
}

// Posts eight event types with random integer parameters at six pin numbers outside the table, one
// block per pin number, all on one instance.
std::string StrayEvents(Context& c) {
  CheckedInstance p(c.library, Config(44100.0f, 64));
  p.Open();
  p.expect = Expectations{false, false, true, {}};
  const intptr_t pins[] = {p.instance().pin_count(), p.instance().pin_count() + 7, 1000, -1, -1000000, INT32_MAX};
  int round = 0;
  for (intptr_t pin : pins) {
    for (int32_t type : {0, 2, 1, 3, 20, 22, 255, -1}) {
      TQEvent e{};
      // Six pins times eight types makes 48 events, so round % 64 gives offsets 0 to 47, all
      // inside the block.
      e.time_stamp = p.instance().clock() + static_cast<uint32_t>(round++ % 64);
      e.event_type = type;
      e.int_parm1 = static_cast<int32_t>(c.rng());
      e.int_parm2 = static_cast<int32_t>(c.rng());
      e.ptr_parm = pin;
      p.instance().post_event(e);
    }
    FillSane(p, 64, c.rng);
    p.Block(64, "events for pins that do not exist");
  }
  return p.finding();
}

std::string NullPointers(Context& c) {
  const bool single = c.library.kind() == tqhostlib::EntryKind::SingleEntry;
  // Only a two-entry library has getModuleProperties to ask; a null record there must get 0.
  if (!single && c.library.get_module_properties()(0, nullptr) != 0) return "getModuleProperties(0, null) answers 1";
  CheckedInstance p(c.library, Config(44100.0f, 64));
  if (!p.valid()) return p.finding();
  // Asked before Open; a null record and each out-of-range index below must get 0.
  if (p.instance().dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, nullptr) != 0) {
    return "MOD_GET_PIN_PROPERTIES with a null record answers nonzero";
  }
  TQPinProperties props;
  for (int32_t index : {-1, -1000, 1000, INT32_MAX}) {
    std::memset(&props, 0, sizeof props);
    if (p.instance().dispatch(MOD_GET_PIN_PROPERTIES, index, 0, &props) != 0) {
      return "MOD_GET_PIN_PROPERTIES(" + std::to_string(index) + ") answers nonzero";
    }
  }
  p.Open();
  if (single) {
    p.instance().dispatch(4, 0, 0, nullptr);  // unique id into a null buffer
    p.instance().dispatch(5, 0, 0, nullptr);  // name into a null buffer
    p.instance().dispatch(7, 0, 0, nullptr);  // an event record that is null
  } else {
    p.instance().dispatch(MOD_NOTIFY, 0, 0, nullptr);
    p.instance().dispatch(MOD_RESUME, 1, 0, nullptr);
    auto* rec = static_cast<TQModuleRecord*>(p.instance().record());
    // The event function is called straight through the record, not through the dispatcher.
    rec->event_function(rec->object, nullptr);
  }
  // A normal block afterwards shows whether the module still processes after the null calls.
  FillSane(p, 64, c.rng);
  p.Block(64, "after null pointers");
  if (!p.ok()) return p.finding();
  // Close without open.
  CheckedInstance unopened(c.library, Config(44100.0f, 64));
  unopened.Close();
  return unopened.finding();
}

}  // namespace

// Runs the three checks in order and stops at the first finding, which Result turns into a
// failure.
GroupResult HostGroup(Context& c) {
  for (auto check : {PinCounts, StrayEvents, NullPointers}) {
    const std::string f = check(c);
    if (!f.empty()) return Result(f);
  }
  return Result("");
}

}  // namespace tqvalidate
