// Addressing a module's pins the way users write them: "Input", "Input#1" or an index.
#include "pins.h"

#include <algorithm>
#include <cctype>

#include "error.h"
#include "text_format.h"
#include "values.h"

namespace tqhostcli {

namespace {

// Any accepts every pin; Input takes each pin whose is_output() is false, so any non-output pin
// counts as an input.
bool HasRole(const tqhostlib::PinInfo& p, PinRole role) {
  if (role == PinRole::Input) return !p.is_output();
  if (role == PinRole::Output) return p.is_output();
  return true;
}

// Empty for Any, so callers that may get Any build their own "pin"/"pins" wording instead of using
// this word.
std::string RoleWord(PinRole role) {
  if (role == PinRole::Input) return "input";
  if (role == PinRole::Output) return "output";
  return "";
}

// Levenshtein distance kept in one row: before row[j] is overwritten it still holds the previous
// row's cell (the one above), and `diagonal` carries the above-left cell. Example: "imput" against
// "input" gives 1, one substitution.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// Counts the earlier pins with the same name, so pins named In, In, In are labelled "In", "In#1"
// and "In#2"; each call walks all lower indices.
std::string PinLabel(const tqhostlib::Instance& instance, int32_t pin) {
  const std::string& name = instance.pin(pin).name;
  int before = 0;
  for (int32_t i = 0; i < pin; ++i) {
    if (instance.pin(i).name == name) ++before;
  }
  return before == 0 ? name : name + "#" + std::to_string(before);
}

// Labels come in pin index order; "(none)" stands in for an empty list so that messages never end
// in a bare colon.
std::string PinLabels(const tqhostlib::Instance& instance, PinRole role) {
  std::string out;
  for (int32_t i = 0; i < instance.pin_count(); ++i) {
    if (!HasRole(instance.pin(i), role)) continue;
    if (!out.empty()) out += ", ";
    out += PinLabel(instance, i);
  }
  return out.empty() ? "(none)" : out;
}

// Tried in order: a whole number as an index, then "Name#k" or a plain name by exact lookup, then
// the same name ignoring case.
int32_t FindPinRef(const tqhostlib::Instance& instance, const std::string& ref) {
  double index = 0.0;
  // A fractional number such as "1.5" falls through to a name lookup, but a whole number that is
  // out of range returns -1 without trying names.
  if (ParseNumber(ref, &index) && index == static_cast<int32_t>(index)) {
    return index >= 0 && index < instance.pin_count() ? static_cast<int32_t>(index) : -1;
  }
  std::string name = ref;
  int occurrence = 0;
  // rfind, so only the last '#' splits: "A#B#2" is occurrence 2 of "A#B". A suffix that is not a
  // whole number of at least 0 leaves the whole ref as the name, occurrence 0.
  const size_t hash = ref.rfind('#');
  double k = 0.0;
  if (hash != std::string::npos && ParseNumber(ref.substr(hash + 1), &k) && k >= 0 && k == static_cast<int>(k)) {
    name = ref.substr(0, hash);
    occurrence = static_cast<int>(k);
  }
  const int32_t exact = instance.find_pin(name, occurrence);
  if (exact >= 0) return exact;
  // Users rarely get the case of a pin name right at first.
  for (int32_t i = 0, seen = 0; i < instance.pin_count(); ++i) {
    // `seen` counts only the pins that match ignoring case, so "input#1" picks the second pin
    // whose lowered name is "input".
    if (Lower(instance.pin(i).name) == Lower(name) && seen++ == occurrence) return i;
  }
  return -1;
}

size_t AssignmentSplit(const std::string& text, const std::function<bool(const std::string&)>& is_pin,
                       const std::string& option, const std::string& example) {
  std::vector<size_t> splits;
  // Every '=' is tried, not only the first, because pin names may hold '=': in "Gain (U=10)=20V"
  // the left part "Gain (U" is rejected and "Gain (U=10)" is accepted, so the split is at index
  // 11.
  for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
    // eq > 0 skips a leading '=', whose left part would be empty.
    if (eq > 0 && is_pin(text.substr(0, eq))) splits.push_back(eq);
  }
  // A pin followed only by a final '=' has no value: "Gain=" throws here rather than setting an
  // empty value.
  if (!splits.empty() && splits.back() + 1 == text.size()) {
    throw Error(option + " " + ShellWord(text) + ": expected PIN=" + example);
  }
  // With pins "A" and "A=1", the text "A=1=2" reads both as A set to "1=2" and as A=1 set to "2";
  // every reading is listed and none is chosen.
  if (splits.size() > 1) {
    std::string readings;
    for (size_t eq : splits) {
      readings += (readings.empty() ? "" : " or ") + ShellWord(text.substr(0, eq)) + " set to " +
                  ShellWord(text.substr(eq + 1));
    }
    throw Error(option + " " + ShellWord(text) + " is ambiguous: it reads as " + readings +
                "; name the pin by its index instead (tqhost info lists them)");
  }
  if (splits.size() == 1) return splits.back();
  // No left part is a pin: split at the first '=' and leave the unknown name to be reported when
  // it is resolved.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    throw Error(option + " " + ShellWord(text) + ": expected PIN=" + example);
  }
  return eq;
}

// Empty text is never left bare, so it comes back as a pair of double quotes.
std::string ShellWord(const std::string& text) {
  bool safe = !text.empty();
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    safe = safe && (std::isalnum(u) || std::string("_#.,:/+-=@%").find(c) != std::string::npos);
  }
  if (safe) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // These four characters keep a special meaning inside shell double quotes, so each is escaped
    // with a backslash.
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

int32_t ResolvePin(const tqhostlib::Instance& instance, const std::string& module, const std::string& ref,
                   PinRole role) {
  const int32_t found = FindPinRef(instance, ref);
  if (found >= 0 && HasRole(instance.pin(found), role)) return found;
  if (found >= 0) {
    throw Error(module + ": pin " + PinLabel(instance, found) + " is an " +
                (role == PinRole::Input ? "output" : "input") + ", not an " + RoleWord(role) + "; its " +
                RoleWord(role) + "s: " + PinLabels(instance, role));
  }
  std::vector<std::string> labels;
  for (int32_t i = 0; i < instance.pin_count(); ++i) {
    if (HasRole(instance.pin(i), role)) labels.push_back(PinLabel(instance, i));
  }
  const std::string nearest = NearestMatch(ref, labels);
  const std::string what = role == PinRole::Any ? "pin" : RoleWord(role) + " pin";
  throw Error(module + " has no " + what + " \"" + ref + "\"; its " +
              (role == PinRole::Any ? "pins" : RoleWord(role) + "s") + ": " + PinLabels(instance, role) +
              " (or an index 0-" + std::to_string(instance.pin_count() - 1) + ")" +
              (nearest.empty() ? "" : "; did you mean " + ShellWord(nearest) + "?"));
}

// Ties keep the earliest candidate, since only a strictly smaller distance replaces it. The
// cut-off is max(2, size/2 + 1) of the best label: for "Input" (5 characters) that is 3, so a
// distance of 3 is still suggested and 4 is not.
std::string NearestMatch(const std::string& text, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = 0;
  for (const std::string& c : candidates) {
    const size_t d = EditDistance(Lower(text), Lower(c));
    if (best.empty() || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  // A suggestion that shares almost nothing with the text helps nobody.
  if (!best.empty() && best_distance > std::max<size_t>(2, best.size() / 2 + 1)) return "";
  return best;
}

// Traced for "Audio In#1": letters are lowered, the space becomes '_', '#' becomes '-', giving
// "audio_in-1". Any other character becomes one '_', never at the start and never twice in a row.
std::string FileSafe(const std::string& label) {
  std::string out;
  for (char c : label) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += static_cast<char>(std::tolower(u));
    } else if (c == '#') {
      out += '-';
    } else if (c == '-' || c == '.') {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  // After trailing '_' are dropped, a label with no letters or digits comes back as "pin".
  return out.empty() ? "pin" : out;
}

}  // namespace tqhostcli
