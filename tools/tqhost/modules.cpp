// Finding and loading module libraries, and describing them (list, info).
#include "modules.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <set>

#include <nlohmann/json.hpp>

#include "error.h"
#include "module_search.h"
#include "output_target.h"
#include "pins.h"
#include "text_format.h"
#include "values.h"
#include "wavio.h"

namespace tqhostcli {

namespace {

// Keeps the base name up to its last dot, so "lib/echo.v2.so" gives "echo.v2", and a name without
// a dot comes back whole; FindModule uses these stems to list the available modules and to suggest
// the nearest one.
std::string Stem(const std::string& file) {
  const std::string base = Basename(file);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// Single-entry libraries show "single-entry"; any other kind shows its SDK version, such as "frame
// 3".
std::string VersionText(const tqhostlib::Library& lib) {
  if (lib.kind() == tqhostlib::EntryKind::SingleEntry) return "single-entry";
  return "frame " + std::to_string(lib.info().sdk_version);
}

// Name and id; single-entry libraries tell them through an instance.
tqhostlib::ModuleInfo InfoOf(tqhostlib::Library& lib) {
  // Starts from the library's own info. Only when that name is empty does it create a temporary
  // instance, which is never opened, and take that instance's info. If no instance is made, or its
  // name is also empty, it falls back to the library's info again.
  tqhostlib::ModuleInfo info = lib.info();
  if (info.name.empty()) {
    auto instance = tqhostlib::Instance::Create(lib);
    if (instance) info = instance->info();
    if (info.name.empty()) info = lib.info();
  }
  return info;
}

// One pin's display columns, shared by both views of DescribeModule. The parsed entries and
// numeric range are kept as well, so the JSON can give them as data rather than text.
struct PinRow {
  std::string label, direction, type, default_text, range, flags;
  std::string default_setting;  // the default as --set reads it back ("14V", "-6dB"); empty: none
  std::vector<ListEntry> entries;
  tqhostlib::PinRange numeric_range;
};

// Enum pins take their range text from the entry list. Other pins get a "min V .. max V" range
// only when the module reports one. A pin without a default keeps empty default texts.
PinRow RowOf(const tqhostlib::Instance& instance, int32_t i) {
  const tqhostlib::PinInfo& p = instance.pin(i);
  PinRow r;
  r.label = PinLabel(instance, i);
  r.direction = DirectionName(p.direction);
  r.type = DataTypeName(p.datatype);
  r.flags = FlagNames(p.flags);
  const tqhostlib::PinTexts texts = tqhostlib::ReadPinTexts(p);
  if (p.datatype == DT_ENUM) {
    r.entries = texts.entries;
    r.range = DescribeList(r.entries);
    r.default_text = p.default_value;
    r.default_setting = p.default_value;
    // A negative default_entry means the default matched no entry, so the raw text stands for both
    // the shown default and the setting.
    if (texts.default_entry >= 0) {
      r.default_text = r.entries[static_cast<size_t>(texts.default_entry)].label + " (" + p.default_value + ")";
      r.default_setting = r.entries[static_cast<size_t>(texts.default_entry)].label;
    }
  } else {
    r.numeric_range = texts.range;
    if (texts.range.present) {
      r.range = FormatNumber(texts.range.min.volts) + "V .. " + FormatNumber(texts.range.max.volts) + "V";
    }
    if (!p.default_value.empty()) {
      // Audio pins read a bare number as a sample value (1.0 is 10 V), so their default goes with its unit.
      r.default_text = p.default_value + (p.is_audio() ? "V" : "");
      r.default_setting = r.default_text;
    }
  }
  return r;
}

}  // namespace

// Joins the resolved search path into one string; the other functions split it back with
// SplitSearchPath.
std::string ModulesDir(const std::string& option) {
  return tqvalidate::JoinSearchPath(tqvalidate::ModuleSearchPath(option));
}

std::vector<std::string> ModuleFiles(const std::string& dirs) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  // The file name built for an empty module name serves as the suffix that every module file
  // carries.
  const std::string suffix = tqhostlib::ModuleFileName("");
  for (const std::string& dir : tqvalidate::SplitSearchPath(dirs)) {
    DIR* d = ::opendir(dir.c_str());
    // Folders that cannot be opened are skipped without a message.
    if (d == nullptr) continue;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // The name must be longer than the suffix, so a file named only the suffix is skipped.
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        names.push_back(name);
      }
    }
    ::closedir(d);
    for (const std::string& name : names) {
      // A file name already seen in an earlier folder is dropped, so the first folder in search
      // order wins for duplicates.
      if (seen.insert(name).second) files.push_back(dir + "/" + name);
    }
  }
  // Sorting by base name gives a listing that does not depend on readdir order or on the folder
  // each file came from.
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return Basename(a) < Basename(b); });
  return files;
}

std::string FindModule(const std::string& name_or_path, const std::string& dirs) {
  // An argument with a slash, or one naming an existing file, is taken as a path. A slashed path
  // that does not exist fails here rather than being looked up by name.
  if (name_or_path.find('/') != std::string::npos || FileExists(name_or_path)) {
    if (!FileExists(name_or_path)) throw Error("module file " + name_or_path + " does not exist");
    return name_or_path;
  }
  // Names are lowercased before the lookup, so "Echo" finds the same file as "echo".
  const std::string found =
      tqvalidate::FindInSearchPath(tqhostlib::ModuleFileName(Lower(name_or_path)), tqvalidate::SplitSearchPath(dirs));
  if (!found.empty()) return found;
  std::vector<std::string> names;
  for (const std::string& f : ModuleFiles(dirs)) names.push_back(Stem(f));
  std::string all;
  for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
  const std::string nearest = NearestMatch(name_or_path, names);
  // The message lists every stem found and adds a suggestion only when NearestMatch returns one.
  throw Error("no module \"" + name_or_path + "\" in " + (dirs.empty() ? "(no modules folder)" : dirs) +
              "; modules there: " + (all.empty() ? "(none)" : all) +
              (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
}

std::unique_ptr<tqhostlib::Library> LoadModule(const std::string& path) {
  std::string error;
  auto lib = tqhostlib::Library::Load(path, &error);
  // The loader's own error text is passed through, so the user sees why loading failed.
  if (!lib) throw Error("cannot load " + path + ": " + error);
  return lib;
}

std::unique_ptr<tqhostlib::Instance> OpenInstance(tqhostlib::Library& lib, const tqhostlib::InstanceConfig& config) {
  auto instance = tqhostlib::Instance::Create(lib, config);
  // A null instance and one that reports itself invalid both fail the same way. Otherwise the
  // instance is opened before it is returned, so callers always get an open one.
  if (!instance || !instance->valid()) throw Error(lib.path() + ": the module made no instance");
  instance->open();
  return instance;
}

void ListModules(const std::string& dirs, bool json, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> files = ModuleFiles(dirs);
  // Only a search with no module files at all throws. If every file fails to load, the result is a
  // bare header or an empty JSON array.
  if (files.empty()) throw Error("no module files in " + (dirs.empty() ? "(no modules folder)" : dirs));
  struct Line { std::string file, name, id, form, folder; };
  std::vector<Line> lines;
  for (const std::string& f : files) {
    std::string error;
    auto lib = tqhostlib::Library::Load(f, &error);
    if (!lib) {
      // A library that fails to load is reported on err and skipped, and the listing goes on.
      err << "tqhost: " << Basename(f) << ": " << error << "\n";
      continue;
    }
    const tqhostlib::ModuleInfo info = InfoOf(*lib);
    // ModuleFiles joins folder and name with "/", so cutting at the last slash gives back the
    // folder.
    lines.push_back({Basename(f), info.name, info.id, VersionText(*lib), f.substr(0, f.rfind('/'))});
  }
  if (json) {
    nlohmann::json all = nlohmann::json::array();
    for (const Line& l : lines) {
      all.push_back({{"file", l.file}, {"name", l.name}, {"id", l.id}, {"form", l.form}, {"folder", l.folder}});
    }
    out << all.dump(2) << "\n";
    return;
  }
  // The starting widths are the header lengths ("file" 4, "name" 4, "id" 2, "form" 4), and each
  // column gets two spaces of padding. A longest file name "reverb.so" of 9 characters gives an
  // 11-character column.
  size_t w[4] = {4, 4, 2, 4};
  for (const Line& l : lines) {
    w[0] = std::max(w[0], l.file.size());
    w[1] = std::max(w[1], l.name.size());
    w[2] = std::max(w[2], l.id.size());
    w[3] = std::max(w[3], l.form.size());
  }
  auto width = [&](int column) { return static_cast<int>(w[column] + 2); };
  out << std::left << std::setw(width(0)) << "file" << std::setw(width(1)) << "name" << std::setw(width(2)) << "id"
      << std::setw(width(3)) << "form" << "folder\n";
  for (const Line& l : lines) {
    out << std::setw(width(0)) << l.file << std::setw(width(1)) << l.name << std::setw(width(2)) << l.id
        << std::setw(width(3)) << l.form << l.folder << "\n";
  }
}

void DescribeModule(const std::string& path, bool json, std::ostream& out) {
  auto lib = LoadModule(path);
  // Pins are read from an opened instance with the default config. The rows are built once and
  // used by both output forms.
  auto instance = OpenInstance(*lib, tqhostlib::InstanceConfig{});
  // The instance's info is preferred; InfoOf, which may create another instance, is consulted only
  // when that name is empty.
  const tqhostlib::ModuleInfo info = instance->info().name.empty() ? InfoOf(*lib) : instance->info();
  std::vector<PinRow> rows;
  for (int32_t i = 0; i < instance->pin_count(); ++i) rows.push_back(RowOf(*instance, i));
  if (json) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["name"] = info.name;
    j["id"] = info.id;
    j["about"] = info.about;
    j["form"] = lib->kind() == tqhostlib::EntryKind::SingleEntry ? "single-entry" : "two-entry";
    j["frame_version"] = info.sdk_version;
    j["pins"] = nlohmann::ordered_json::array();
    for (int32_t i = 0; i < instance->pin_count(); ++i) {
      const tqhostlib::PinInfo& p = instance->pin(i);
      nlohmann::ordered_json pj;
      pj["index"] = i;
      pj["name"] = p.name;
      pj["label"] = rows[static_cast<size_t>(i)].label;
      pj["direction"] = rows[static_cast<size_t>(i)].direction;
      pj["type"] = rows[static_cast<size_t>(i)].type;
      // "default" stays the module's own text (volts for audio pins), as scripts read it;
      // "default_setting" is the same value as --set and a patch's "set" take it.
      pj["default"] = p.default_value;
      const std::string& setting = rows[static_cast<size_t>(i)].default_setting;
      // Output pins, and pins with no default, get null here, since there is nothing a setting
      // could take.
      pj["default_setting"] = p.is_output() || setting.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(setting);
      if (p.datatype == DT_ENUM) {
        pj["entries"] = nlohmann::ordered_json::array();
        for (const ListEntry& e : rows[static_cast<size_t>(i)].entries) {
          pj["entries"].push_back({{"label", e.label}, {"value", e.value}});
        }
      } else {
        const tqhostlib::PinRange& r = rows[static_cast<size_t>(i)].numeric_range;
        if (r.present) pj["range_volts"] = {r.min.volts, r.max.volts};
      }
      pj["flags"] = p.flags;
      pj["flag_names"] = rows[static_cast<size_t>(i)].flags;
      j["pins"].push_back(pj);
    }
    out << j.dump(2) << "\n";
    return;
  }
  out << info.name << "  (id " << info.id << ", " << VersionText(*lib) << ")\n";
  if (!info.about.empty()) out << info.about << "\n";
  out << "\n";
  // The minimum widths match the headers "name", "default" and "flags". The direction and type
  // columns have fixed widths of 11 and 8.
  size_t w_label = 4, w_default = 7, w_flags = 5;
  for (const PinRow& r : rows) {
    w_label = std::max(w_label, r.label.size());
    w_default = std::max(w_default, r.default_text.size());
    w_flags = std::max(w_flags, r.flags.size());
  }
  out << std::left << "  " << std::setw(3) << "#" << std::setw(static_cast<int>(w_label + 2)) << "name"
      << std::setw(11) << "direction" << std::setw(8) << "type" << std::setw(static_cast<int>(w_default + 2))
      << "default" << std::setw(static_cast<int>(w_flags + 2)) << "flags" << "range / entries\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const PinRow& r = rows[i];
    out << "  " << std::setw(3) << i << std::setw(static_cast<int>(w_label + 2)) << r.label << std::setw(11)
        << r.direction << std::setw(8) << r.type << std::setw(static_cast<int>(w_default + 2)) << r.default_text
        << std::setw(static_cast<int>(w_flags + 2)) << r.flags << r.range << "\n";
  }
}

}  // namespace tqhostcli
