// A patch as written: sources, module instances with settings, connections and output files.
#include "patch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "wavio.h"

namespace tqhostcli {

namespace {

using Json = nlohmann::ordered_json;  // keeps the file's order of settings

// Where in the file an entry is, as "file: a.b[2].c".
std::string At(const std::string& base, const std::string& key) { return base + "." + key; }
// Builds the place named in messages. At(At("instances", "fold"), "at") gives "instances.fold.at",
// and At of that with 2 gives "instances.fold.at[2]".
std::string At(const std::string& base, size_t index) { return base + "[" + std::to_string(index) + "]"; }

// Messages read "label: place: problem", for example "demo.json: instances.fold.set: unknown key;
// ...".
[[noreturn]] void Fail(const std::string& label, const std::string& where, const std::string& what) {
  throw Error(label + ": " + where + ": " + what);
}

// Texts may be written as JSON numbers too (a time of 1.5, a value of 0.25).
std::string Text(const Json& j, const std::string& label, const std::string& where) {
  if (j.is_string()) return j.get<std::string>();
  // Integers are printed exactly through long long. Other numbers use 17 significant digits so
  // that the text reads back as the same double: 0.1 becomes "0.10000000000000001".
  if (j.is_number_integer()) return std::to_string(j.get<long long>());
  if (j.is_number()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", j.get<double>());
    return buf;
  }
  // Objects, arrays, null and booleans end here. Fail never returns, so no value is needed after
  // it.
  Fail(label, where, "expected a text or a number, found " + std::string(j.type_name()));
}

// A pin's value may also be true or false: a switch takes it, and every other
// pin refuses the word when the value is read, so that true never passes for 1.
std::string ValueText(const Json& j, const std::string& label, const std::string& where) {
  // Booleans are accepted only through ValueText, because Text refuses them: true and false are
  // not JSON numbers.
  if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
  return Text(j, label, where);
}

void OnlyKeys(const Json& j, const std::set<std::string>& allowed, const std::string& label,
              const std::string& where) {
  // Reports the first unknown key only. The allowed list comes from a std::set, so it prints in
  // alphabetical order: "at, module, ramp, set".
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (allowed.count(it.key()) != 0) continue;
    std::string list;
    for (const std::string& k : allowed) list += (list.empty() ? "" : ", ") + k;
    Fail(label, At(where, it.key()), "unknown key; allowed here: " + list);
  }
}

void ExpectObject(const Json& j, const std::string& label, const std::string& where) {
  if (!j.is_object()) Fail(label, where, "expected an object, found " + std::string(j.type_name()));
}

void CheckName(const std::string& name, const std::string& label, const std::string& where) {
  // Endpoints are written as "instance.Pin", so a dot inside a name would make the endpoint
  // ambiguous.
  if (name.empty() || name.find('.') != std::string::npos) {
    Fail(label, where, "names must be non-empty and contain no '.'");
  }
}

InstanceSpec ParseInstance(const std::string& name, const Json& j, const std::string& label,
                           const std::string& where) {
  InstanceSpec s;
  s.name = name;
  s.place = label + ": " + where;
  // A bare string is the short form: "fold": "tonebiquad" names the module and carries no
  // settings, timed values or ramps.
  if (j.is_string()) {
    s.module = j.get<std::string>();
    return s;
  }
  ExpectObject(j, label, where);
  OnlyKeys(j, {"module", "set", "at", "ramp"}, label, where);
  if (!j.contains("module")) Fail(label, where, "missing \"module\" (a module name or library path)");
  s.module = Text(j["module"], label, At(where, "module"));
  if (j.contains("set")) {
    const std::string w = At(where, "set");
    ExpectObject(j["set"], label, w);
    // ordered_json keeps the settings in file order. Repeated keys have already been refused while
    // parsing, so each pin appears here once per object.
    for (auto it = j["set"].begin(); it != j["set"].end(); ++it) {
      s.settings.push_back(
          {it.key(), ValueText(it.value(), label, At(w, it.key())), label + ": " + At(w, it.key())});
    }
  }
  if (j.contains("at")) {
    const std::string w = At(where, "at");
    if (!j["at"].is_array()) Fail(label, w, "expected a list of {\"time\", \"pin\", \"value\"}");
    for (size_t i = 0; i < j["at"].size(); ++i) {
      const Json& e = j["at"][i];
      const std::string wi = At(w, i);
      ExpectObject(e, label, wi);
      OnlyKeys(e, {"time", "pin", "value"}, label, wi);
      // Every timed entry needs all three keys. The time stays as text here and is not read as a
      // number.
      for (const char* k : {"time", "pin", "value"}) {
        if (!e.contains(k)) Fail(label, wi, std::string("missing \"") + k + "\"");
      }
      s.at.push_back({Text(e["time"], label, At(wi, "time")), Text(e["pin"], label, At(wi, "pin")),
                      ValueText(e["value"], label, At(wi, "value")), label + ": " + wi});
    }
  }
  if (j.contains("ramp")) {
    const std::string w = At(where, "ramp");
    ExpectObject(j["ramp"], label, w);
    for (auto it = j["ramp"].begin(); it != j["ramp"].end(); ++it) {
      // The ramp is stored as raw text in its FROM..TO@T0-T1 form. Nothing here splits or checks
      // it.
      s.ramps.push_back({it.key(), Text(it.value(), label, At(w, it.key())), label + ": " + At(w, it.key())});
    }
  }
  return s;
}

ConnectionSpec ParseConnection(const Json& j, const std::string& label, const std::string& where) {
  ConnectionSpec c;
  c.place = label + ": " + where;
  // A two-element list is read by position. A list of any other length falls through to the error
  // below.
  if (j.is_array() && j.size() == 2) {
    c.from = Text(j[0], label, At(where, size_t{0}));
    c.to = Text(j[1], label, At(where, size_t{1}));
  } else if (j.is_object()) {
    OnlyKeys(j, {"from", "to"}, label, where);
    if (!j.contains("from") || !j.contains("to")) Fail(label, where, "needs \"from\" and \"to\"");
    c.from = Text(j["from"], label, At(where, "from"));
    c.to = Text(j["to"], label, At(where, "to"));
  } else {
    Fail(label, where, "a connection is [\"from\", \"to\"] or {\"from\": ..., \"to\": ...}");
  }
  // Appends "(from -> to)" so that any later error about this connection shows both of its ends.
  c.place += " (" + c.from + " -> " + c.to + ")";
  return c;
}

OutputSpec ParseOutput(const Json& j, const std::string& label, const std::string& where) {
  OutputSpec o;
  o.place = label + ": " + where;
  ExpectObject(j, label, where);
  OnlyKeys(j, {"file", "channels", "format"}, label, where);
  if (!j.contains("file") || !j.contains("channels")) Fail(label, where, "needs \"file\" and \"channels\"");
  o.file = Text(j["file"], label, At(where, "file"));
  const Json& ch = j["channels"];
  // A single string means one channel. An empty list is refused, so every output has at least one
  // channel.
  if (ch.is_string()) {
    o.channels.push_back(ch.get<std::string>());
  } else if (ch.is_array() && !ch.empty()) {
    for (size_t i = 0; i < ch.size(); ++i) o.channels.push_back(Text(ch[i], label, At(At(where, "channels"), i)));
  } else {
    Fail(label, At(where, "channels"), "expected an output (\"mix.Output\") or a list of them");
  }
  if (j.contains("format")) o.format = Text(j["format"], label, At(where, "format"));
  return o;
}

// Refuses a key written twice in one object. A JSON reader keeps the last of
// them and drops the others without a word: a copied instance left under its
// old name would vanish, and a setting written twice would hide the first one.
// Follows the parser's events to know where in the file each key is.
class RepeatedKeys {
 public:
  explicit RepeatedKeys(std::string label) : label_(std::move(label)) {}

  // Keeps a stack with one entry for each open object or list. Each value, and each finished
  // container, counts as one entry of the list around it, so the indexes used in messages follow
  // the file.
  void See(Json::parse_event_t event, const Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        open_.push_back({event == Event::array_start, {}, "", 0});
        break;
      case Event::key:
        Key(parsed.get<std::string>());
        break;
      case Event::object_end:
      case Event::array_end:
        // The container is popped before Counted(), so the finished object or list counts as one
        // entry of its parent, not of itself.
        open_.pop_back();
        Counted();
        break;
      case Event::value:
        Counted();
        break;
    }
  }

 private:
  struct Container {
    bool array;
    std::set<std::string> keys;
    std::string key;  // of the entry being read, in an object
    size_t index;     // of the entry being read, in a list
  };

  void Key(const std::string& key) {
    Container& here = open_.back();
    here.key = key;
    // insert() reports false when the key was already seen in this same object. Keys in separate
    // objects never clash.
    if (here.keys.insert(key).second) return;
    // The path stops before the current object. A repeated "fold" inside "instances" gets the
    // place "instances", which selects the message about names.
    const std::string where = Path(open_.size() - 1);
    const bool named = where == "sources" || where == "instances";
    // At the top level the path is empty, so the place is the key alone, for example "rate".
    Fail(label_, where.empty() ? key : At(where, key),
         named ? "two entries are named \"" + key + "\"; give each its own name"
               : "\"" + key + "\" is written twice here; keep one (JSON would keep only the last)");
  }

  // An entry of a list is read: the next one has the next index.
  void Counted() {
    // Only lists use the index. Objects name their entries by key.
    if (!open_.empty() && open_.back().array) ++open_.back().index;
  }

  // The place of the first `depth` open containers, as "instances.fold.at[2]".
  std::string Path(size_t depth) const {
    std::string path;
    for (size_t i = 0; i < depth; ++i) {
      const Container& c = open_[i];
      // With the stack root(key "instances"), instances(key "fold"), fold(key "at"), at(index 2),
      // the loop builds "instances", then "instances.fold", then "instances.fold.at", then
      // "instances.fold.at[2]".
      path = c.array ? At(path, c.index) : path.empty() ? c.key : At(path, c.key);
    }
    return path;
  }

  std::string label_;
  std::vector<Container> open_;
};

}  // namespace

PatchSpec ParsePatchText(const std::string& text, const std::string& label) {
  Json root;
  RepeatedKeys repeated(label);
  try {
    // The callback returns true so that every element is kept. It watches the events only to catch
    // repeated keys while the text is read.
    root = Json::parse(text, [&repeated](int, Json::parse_event_t event, Json& parsed) {
      repeated.See(event, parsed);
      return true;
    });
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // The library's message starts with a bracketed exception id followed by "] ". Cutting after
    // it leaves only the description of the syntax error.
    const size_t cut = what.find("] ");
    throw Error(label + ": not valid JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2)));
  }
  if (!root.is_object()) throw Error(label + ": a patch is a JSON object");
  OnlyKeys(root, {"rate", "block", "duration", "tail", "format", "sources", "instances", "connections", "outputs"},
           label, "patch");
  PatchSpec p;
  p.label = label;
  if (root.contains("rate")) {
    // The value must already be a JSON number, so the string "44100" is refused rather than
    // converted.
    if (!root["rate"].is_number() || !InRateSpan(root["rate"].get<double>())) {
      Fail(label, "rate", "expected a sample rate from 1000 to 768000");
    }
    p.rate = root["rate"].get<double>();
  }
  if (root.contains("block")) p.block = Text(root["block"], label, "block");
  if (root.contains("duration")) p.duration = Text(root["duration"], label, "duration");
  if (root.contains("tail")) p.tail = Text(root["tail"], label, "tail");
  if (root.contains("format")) p.format = Text(root["format"], label, "format");
  // Sources and instances share one set of names. Sources are read first, so an instance that
  // reuses a source's name is the one refused.
  std::set<std::string> names;
  if (root.contains("sources")) {
    ExpectObject(root["sources"], label, "sources");
    for (auto it = root["sources"].begin(); it != root["sources"].end(); ++it) {
      const std::string w = At("sources", it.key());
      CheckName(it.key(), label, w);
      names.insert(it.key());
      p.sources.push_back({it.key(), Text(it.value(), label, w), label + ": " + w});
    }
  }
  // Only presence is required here. An empty object passes and yields no instances.
  if (!root.contains("instances")) Fail(label, "patch", "missing \"instances\"");
  ExpectObject(root["instances"], label, "instances");
  for (auto it = root["instances"].begin(); it != root["instances"].end(); ++it) {
    const std::string w = At("instances", it.key());
    CheckName(it.key(), label, w);
    if (!names.insert(it.key()).second) Fail(label, w, "the name is already used by a source");
    p.instances.push_back(ParseInstance(it.key(), it.value(), label, w));
  }
  if (root.contains("connections")) {
    if (!root["connections"].is_array()) Fail(label, "connections", "expected a list");
    for (size_t i = 0; i < root["connections"].size(); ++i) {
      p.connections.push_back(ParseConnection(root["connections"][i], label, At("connections", i)));
    }
  }
  if (root.contains("outputs")) {
    // Set even for an empty list or object, so an empty "outputs" can be told apart from a missing
    // one.
    p.outputs_listed = true;
    const Json& outs = root["outputs"];
    if (outs.is_array()) {
      for (size_t i = 0; i < outs.size(); ++i) p.outputs.push_back(ParseOutput(outs[i], label, At("outputs", i)));
    } else if (outs.is_object()) {
      // Short form: {"file.wav": "mix.Output" or ["a.Output", "b.Output"]}.
      for (auto it = outs.begin(); it != outs.end(); ++it) {
        // The short form is rebuilt as a full object so that ParseOutput applies its checks. The
        // file name becomes the place: "outputs.mix.wav".
        Json full = {{"file", it.key()}, {"channels", it.value()}};
        p.outputs.push_back(ParseOutput(full, label, At("outputs", it.key())));
      }
    } else {
      Fail(label, "outputs", "expected a list of {\"file\", \"channels\"}");
    }
  }
  return p;
}

PatchSpec LoadPatch(const std::string& path) {
  std::stringstream text;
  // "-" reads all of standard input before parsing, and messages then name it "standard input".
  if (path == "-") {
    text << std::cin.rdbuf();
    return ParsePatchText(text.str(), "standard input");
  }
  // errno is cleared so that a stale value is not reported; the stream may fail without setting
  // it, and "unreadable" covers that case.
  errno = 0;
  std::ifstream in(path);
  if (!in) throw Error("cannot read patch " + path + ": " + (errno ? std::strerror(errno) : "unreadable"));
  // Opening a folder can succeed without error, so a folder is refused here before anything is
  // read from it.
  if (IsFolder(path)) throw Error("cannot read patch " + path + ": it is a folder; give a .json file");
  text << in.rdbuf();
  return ParsePatchText(text.str(), path);
}

RampText SplitRamp(const std::string& text, const std::string& place) {
  const size_t dots = text.find("..");
  // '@' is searched for only after the dots, and '-' only after the '@'. A signed FROM or TO keeps
  // its sign: "-3..-1@0-1" gives from "-3" and to "-1".
  const size_t at = text.find('@', dots == std::string::npos ? 0 : dots);
  const size_t dash = at == std::string::npos ? std::string::npos : text.find('-', at + 1);
  if (dots == std::string::npos || at == std::string::npos || dash == std::string::npos) {
    throw Error(place + ": \"" + text + "\" is not a ramp; write FROM..TO@T0-T1, e.g. 0..5V@0.5-1.5");
  }
  return {text.substr(0, dots), text.substr(dots + 2, at - dots - 2), text.substr(at + 1, dash - at - 1),
          text.substr(dash + 1)};
}

}  // namespace tqhostcli
