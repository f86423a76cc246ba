// Identity: entry points, module properties, records made for every index and type, pin table, refused opcodes.
#include <cstring>
#include <set>

#include "groups.h"
#include "tqhost/single_entry_instance.h"

namespace tqvalidate {

namespace {

// Checks the descriptions in order and returns the first problem, prefixed with its index: an
// empty table, a missing name, a direction outside the three kinds, a data type outside 0 to 8,
// texts that do not read, a list value given twice, or a patch-stored input pin without the
// private or UI-communication flag.
std::string CheckPinTable(const std::vector<tqhostlib::PinInfo>& pins) {
  if (pins.empty()) return "the module describes no pins";
  for (size_t i = 0; i < pins.size(); ++i) {
    const auto& p = pins[i];
    const std::string at = "pin description " + std::to_string(i) + ": ";
    if (p.name.empty()) return at + "no name";
    if (p.direction != DR_IN && p.direction != DR_OUT && p.direction != DR_PARAMETER) {
      return at + "direction " + std::to_string(p.direction);
    }
    if (p.datatype < 0 || p.datatype > 8) return at + "data type " + std::to_string(p.datatype);
    const tqhostlib::PinTexts texts = tqhostlib::ReadPinTexts(p);
    if (!texts.ok()) return at + texts.error;
    // insert reports a value already present, so a list of 0, 1, 1 fails on its third entry.
    std::set<int> values;
    for (const auto& e : texts.entries) {
      if (!values.insert(e.value).second) return at + "list gives value " + std::to_string(e.value) + " twice";
    }
    const bool patch_store = (p.flags & IO_PATCH_STORE) != 0;
    if (patch_store && (p.flags & IO_PRIVATE) == 0 && p.direction != DR_OUT &&
        (p.flags & IO_UI_COMMUNICATION) == 0) {
      return at + "a patch-stored input that is neither private nor a UI-communication pin";
    }
  }
  return "";
}

// Asks getModuleProperties for index 0 and a few bad indices, then calls makeModule over a grid of
// indices and record types, checking and closing every record it gets.
std::string CheckTwoEntryRecords(tqhostlib::Library& lib) {
  auto get = lib.get_module_properties();
  auto make = lib.make_module();
  if (!get || !make) return "getModuleProperties or makeModule missing";
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  if (get(0, &props) != 1) return "getModuleProperties(0) does not answer 1";
  if (!props.name || !*props.name || !props.id || !*props.id) return "name or id missing";
  if (!props.about) return "about text missing";
  if (props.sdk_version != 2230 && props.sdk_version != 2120) {
    return "sdk_version " + std::to_string(props.sdk_version);
  }
  for (int32_t index : {1, 2, -1, 1000}) {
    TQModuleProperties other;
    std::memset(&other, 0, sizeof other);
    if (get(index, &other) != 0) return "getModuleProperties(" + std::to_string(index) + ") answers nonzero";
  }
  if (get(0, nullptr) != 0) return "getModuleProperties(0, null) answers nonzero";
  // Of these 20 calls only index 0 with type 1 must make a record; type 2 may; any other record is
  // a finding.
  for (int32_t index : {0, 1, 2, -1}) {
    for (int32_t type : {0, 1, 2, 3, -1}) {
      void* rec = make(index, type, &tqhostlib::Instance::HostCallback, 0x1234);
      const std::string call = "makeModule(" + std::to_string(index) + ", " + std::to_string(type) + ")";
      if (index == 0 && type == 1 && rec == nullptr) return call + " made no module";
      if (rec == nullptr) continue;
      if (index != 0 || (type != 1 && type != 2)) return call + " made a record";
      // The first two 32-bit words of either record are read as its magic word and version.
      const int32_t magic = *static_cast<int32_t*>(rec);
      const int32_t version = static_cast<int32_t*>(rec)[1];
      if (magic != (type == 1 ? TQ_MODULE_MAGIC : TQ_GUI_MAGIC) || version != TQ_RECORD_VERSION) {
        return call + ": magic or version wrong";
      }
      // Closing through the record's own dispatcher destroys the object.
      TQDispatcherFunction d = type == 1 ? static_cast<TQModuleRecord*>(rec)->dispatcher
                                         : static_cast<TQGuiRecord*>(rec)->dispatcher;
      // Opcode 1 must answer 1, and the record is not touched again after it.
      if (d(rec, 1, 0, 0, nullptr, 0.0f) != 1) return call + ": close does not answer 1";
    }
  }
  return "";
}

// Sends every opcode from 0 to 255 outside the known set for the entry kind, with the same
// arguments, and demands 0 from each.
std::string CheckOpcodes(CheckedInstance& p, bool single_entry) {
  const std::set<int32_t> known = single_entry ? std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}
                                               : std::set<int32_t>{0, 1, 2, 3, 6, 8, 12, 13};
  for (int32_t op = 0; op <= 255; ++op) {
    if (known.count(op)) continue;
    const intptr_t answer = p.instance().dispatch(op, 1, 1, nullptr, 1.0f);
    if (answer != 0) return "opcode " + std::to_string(op) + " answers " + std::to_string(answer);
  }
  return "";
}

}  // namespace

// Record checks come first for two-entry libraries, the pin table is read before Open, the opcode
// sweep after it, and a last block shows the module still processes.
GroupResult IdentityGroup(Context& c) {
  const bool single = c.library.kind() == tqhostlib::EntryKind::SingleEntry;
  if (single) {
    c.Skip("getModuleProperties and makeModule records", "a single-entry library exports only main");
  } else {
    const std::string f = CheckTwoEntryRecords(c.library);
    if (!f.empty()) return Result(f);
  }
  CheckedInstance p(c.library, Config(44100.0f, 64));
  if (!p.valid()) return Result(p.finding());
  // Only a single-entry record is read as a main record.
  if (single && static_cast<TQMainRecord*>(p.instance().record())->magic != TQ_MAIN_MAGIC) {
    return Result("main() record has the wrong magic word");
  }
  const std::string table = CheckPinTable(p.instance().descriptions());
  if (!table.empty()) return Result(table);
  p.Open();
  const std::string ops = CheckOpcodes(p, single);
  if (!ops.empty()) return Result(ops);
  FillSane(p, 64, c.rng);
  p.Block(64, "after the opcode sweep");
  return Result(p.finding());
}

}  // namespace tqvalidate
