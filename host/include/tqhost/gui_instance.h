// One hosted user-interface object: the host's UI side, with a small model of pin values and texts.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tq_interface.h"
#include "tqhost/library.h"

namespace tqhostlib {

// One UI host callback the object made. For GHC_SET_TEXT the text is copied.
struct GuiHostCall {
  int32_t opcode;
  int32_t index;
  int32_t value;
  uintptr_t ptr;
  float opt;
  std::string text;
};

// What the host keeps for one pin on the UI side. The value is a 32-bit word
// read as int or float; `is_float` tells GHC_SET_VALUE which argument to keep.
struct GuiPinModel {
  uint32_t bits = 0;
  bool is_float = false;
  std::string text;
  std::u16string wide_text;
};

// A hosted UI object (makeModule(0, 2)). The host calls its dispatcher,
// answers its UI host callbacks from a per-pin model (values, texts, wide
// texts with the two-call length protocol) and records every call. Calls that
// break the protocol (a foreign record, a missing buffer, a second wide-text
// call with another length than answered) are collected in violations().
class GuiInstance {
 public:
  // makeModule(0, 2); null when the library serves no UI object.
  static std::unique_ptr<GuiInstance> Create(Library& library, int32_t host_context = 0x1234);
  ~GuiInstance();
  GuiInstance(const GuiInstance&) = delete;
  GuiInstance& operator=(const GuiInstance&) = delete;

  void* record() const { return record_; }
  const TQGuiRecord* gui_record() const { return static_cast<const TQGuiRecord*>(record_); }

  // A UI dispatcher call. GUI_CLOSE marks the object gone whatever it answers.
  intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // GUI_CLOSE; answers the object's answer (0 when it is already closed).
  intptr_t close();
  bool is_closed() const { return closed_; }

  // The host's pin model (created on first use).
  GuiPinModel& pin(int32_t index) { return pins_[index]; }
  void set_value_int(int32_t index, int32_t v);
  void set_value_float(int32_t index, float f);
  int32_t value_int(int32_t index);
  float value_float(int32_t index);

  // Answers of the pass-through opcodes GHC_OP_8, GHC_OP_18, GHC_OP_19 and
  // GHC_QUERY_20 (default 0).
  std::map<int32_t, intptr_t> answers;
  // Runs before the model for every call; answering true replaces the
  // model's answer with *answer (to play a host that misbehaves).
  std::function<bool(const GuiHostCall& call, void* ptr, intptr_t* answer)> intercept;

  std::vector<GuiHostCall> calls;
  const std::vector<std::string>& violations() const { return violations_; }

  static intptr_t HostCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                               void* ptr, float opt);

 private:
  GuiInstance() = default;
  intptr_t OnHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  intptr_t WideText(int32_t index, int32_t value, void* ptr);
  void Violation(const std::string& text);
  void Register();
  void Unregister();

  void* record_ = nullptr;
  bool closed_ = false;
  std::map<int32_t, GuiPinModel> pins_;
  std::map<int32_t, int32_t> wide_lengths_;  // length answered by the last first call, per pin
  std::vector<std::string> violations_;
  uint32_t fp_state_[2] = {0, 0};
};

}  // namespace tqhostlib
