// The host's UI side: creating a UI object, calling its dispatcher and answering its host callbacks.
#include "tqhost/gui_instance.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "fp_state.h"

namespace tqhostlib {

namespace {

// Guards the registry, which maps each UI record to its GuiInstance for callbacks that arrive with
// only the record.
std::mutex g_gui_registry_mutex;
std::unordered_map<void*, GuiInstance*>& GuiRegistry() {
  static std::unordered_map<void*, GuiInstance*> registry;
  return registry;
}

// The UI object being called on this thread, to blame a foreign record on it.
thread_local GuiInstance* g_current_gui = nullptr;

// Returns null for a record that no live GuiInstance has registered.
GuiInstance* FindGuiInstance(void* record) {
  std::lock_guard<std::mutex> lock(g_gui_registry_mutex);
  auto it = GuiRegistry().find(record);
  return it == GuiRegistry().end() ? nullptr : it->second;
}

}  // namespace

// Only two-entry libraries have a UI side; a null record from make_module means no object, and the
// half-built instance is destroyed without a close.
std::unique_ptr<GuiInstance> GuiInstance::Create(Library& library, int32_t host_context) {
  if (library.kind() != EntryKind::TwoEntry) return nullptr;
  std::unique_ptr<GuiInstance> gui(new GuiInstance());
  gui->record_ = library.make_module()(0, 2, &GuiInstance::HostCallback, host_context);
  if (gui->record_ == nullptr) return nullptr;
  gui->Register();
  return gui;
}

// close() goes through dispatch, which unregisters on GUI_CLOSE; the second Unregister then finds
// nothing of this object's and leaves the registry alone.
GuiInstance::~GuiInstance() {
  if (record_ != nullptr && !closed_) close();
  Unregister();
}

void GuiInstance::Register() {
  std::lock_guard<std::mutex> lock(g_gui_registry_mutex);
  GuiRegistry()[record_] = this;
}

void GuiInstance::Unregister() {
  std::lock_guard<std::mutex> lock(g_gui_registry_mutex);
  auto it = GuiRegistry().find(record_);
  // Erases only an entry that still points at this object, so another object registered under the
  // same record address is kept.
  if (it != GuiRegistry().end() && it->second == this) GuiRegistry().erase(it);
}

void GuiInstance::Violation(const std::string& text) {
  // Keeps at most 100 texts; later violations are dropped.
  if (violations_.size() < 100) violations_.push_back(text);
}

// Saves and restores g_current_gui so nested calls blame the right object, and compares the FP
// control state taken before the call with the state after it.
intptr_t GuiInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (record_ == nullptr || closed_) return 0;
  const TQGuiRecord* rec = gui_record();
  GuiInstance* saved = g_current_gui;
  g_current_gui = this;
  ReadFpState(fp_state_);
  const intptr_t answer = rec->dispatcher(record_, opcode, index, value, ptr, opt);
  uint32_t now[2];
  ReadFpState(now);
  g_current_gui = saved;
  if (now[0] != fp_state_[0] || now[1] != fp_state_[1]) {
    Violation("UI dispatcher: floating-point control state changed");
  }
  // Marked closed and unregistered only after the call returns, so host callbacks made during the
  // close still find this object.
  if (opcode == GUI_CLOSE) {
    closed_ = true;
    Unregister();
  }
  return answer;
}

intptr_t GuiInstance::close() {
  if (record_ == nullptr || closed_) return 0;
  return dispatch(GUI_CLOSE);
}

void GuiInstance::set_value_int(int32_t index, int32_t v) {
  // Stores raw bits and marks the pin as integer, which later decides whether GHC_SET_VALUE keeps
  // `value` or `opt`.
  GuiPinModel& p = pins_[index];
  std::memcpy(&p.bits, &v, sizeof v);
  p.is_float = false;
}

void GuiInstance::set_value_float(int32_t index, float f) {
  GuiPinModel& p = pins_[index];
  std::memcpy(&p.bits, &f, sizeof f);
  p.is_float = true;
}

int32_t GuiInstance::value_int(int32_t index) {
  int32_t v;
  std::memcpy(&v, &pins_[index].bits, sizeof v);
  return v;
}

float GuiInstance::value_float(int32_t index) {
  float f;
  std::memcpy(&f, &pins_[index].bits, sizeof f);
  return f;
}

// A record unknown to the registry is refused with 0; a known record that belongs to another
// object is still served, but the object being called is blamed.
intptr_t GuiInstance::HostCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                                   void* ptr, float opt) {
  GuiInstance* gui = FindGuiInstance(record);
  if (gui == nullptr) {
    if (g_current_gui != nullptr) g_current_gui->Violation("UI host call with a record that is not the object's own");
    return 0;
  }
  if (g_current_gui != nullptr && g_current_gui != gui) {
    g_current_gui->Violation("UI host call with another UI object's record");
  }
  return gui->OnHostCall(opcode, index, value, ptr, opt);
}

intptr_t GuiInstance::OnHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  // Every call is logged before `intercept` sees it; an intercept that returns true answers in the
  // host's place.
  GuiHostCall call{opcode, index, value, reinterpret_cast<uintptr_t>(ptr), opt, std::string()};
  if (opcode == GHC_SET_TEXT && ptr != nullptr) call.text = static_cast<const char*>(ptr);
  calls.push_back(call);
  intptr_t replaced = 0;
  if (intercept && intercept(call, ptr, &replaced)) return replaced;

  switch (opcode) {
    case GHC_SET_TEXT:
      if (ptr == nullptr) {
        Violation("GHC_SET_TEXT without a text");
        return 0;
      }
      pins_[index].text = call.text;
      return 0;
    case GHC_GET_TEXT:
      // The host owns the text; it stays valid until the pin's text changes.
      return reinterpret_cast<intptr_t>(pins_[index].text.c_str());
    case GHC_GET_VALUE:
      if (ptr == nullptr) {
        Violation("GHC_GET_VALUE without a buffer");
        return 0;
      }
      // Copies the pin's four stored bytes as they are, integer or float bits alike.
      std::memcpy(ptr, &pins_[index].bits, 4);
      return 0;
    case GHC_SET_VALUE: {
      GuiPinModel& p = pins_[index];
      if (p.is_float) {
        std::memcpy(&p.bits, &opt, sizeof opt);
      } else {
        std::memcpy(&p.bits, &value, sizeof value);
      }
      return 0;
    }
    case GHC_GET_WIDE_TEXT:
      return WideText(index, value, ptr);
    case GHC_OP_8:
    case GHC_OP_18:
    case GHC_OP_19:
    case GHC_QUERY_20: {
      // Canned answers come from `answers`; an opcode without one answers 0.
      auto it = answers.find(opcode);
      return it == answers.end() ? 0 : it->second;
    }
    default:
      Violation("unknown UI host opcode " + std::to_string(opcode));
      return 0;
  }
}

// Two-phase protocol: a call with value 0 and a null ptr returns the length including the
// terminator and records it; the fill call must pass that length. For "abc" the query answers 4,
// and a fill with 4 copies three characters and writes the terminator at out[3].
intptr_t GuiInstance::WideText(int32_t index, int32_t value, void* ptr) {
  const std::u16string& text = pins_[index].wide_text;
  const int32_t length = static_cast<int32_t>(text.size()) + 1;
  if (value == 0 && ptr == nullptr) {
    wide_lengths_[index] = length;
    return length;
  }
  if (ptr == nullptr || value <= 0) {
    Violation("GHC_GET_WIDE_TEXT without a buffer");
    return 0;
  }
  auto asked = wide_lengths_.find(index);
  // A mismatched length is flagged, but the fill still runs, cut to `value`: with value 2 one
  // character is copied and out[1] becomes 0.
  if (asked == wide_lengths_.end() || asked->second != value) {
    Violation("GHC_GET_WIDE_TEXT fill with a length the host did not answer");
  }
  // Fills at most `value` characters, the last of them the terminator.
  const int32_t copied = value - 1 < length - 1 ? value - 1 : length - 1;
  char16_t* out = static_cast<char16_t*>(ptr);
  std::memcpy(out, text.data(), static_cast<size_t>(copied) * sizeof(char16_t));
  out[copied] = 0;
  return 0;
}

}  // namespace tqhostlib
