// The instance whose module is being called on this thread, shared by the host model's two record forms.
#pragma once

namespace tqhostlib {

class Instance;

// Set for the length of every module call: the host callback finds the
// instance without the registry, and the checks blame a module that passes
// another record than its own.
extern thread_local Instance* g_current;

// Makes `instance` the one being called on this thread for one module call.
class CurrentCall {
 public:
  explicit CurrentCall(Instance* instance) : saved_(g_current) { g_current = instance; }
  ~CurrentCall() { g_current = saved_; }
  CurrentCall(const CurrentCall&) = delete;
  CurrentCall& operator=(const CurrentCall&) = delete;

 private:
  Instance* saved_;
};

}  // namespace tqhostlib
