// The two exported entry points, instantiated once per deliverable with its texts and classes.
#pragma once

#include <stdint.h>

#include <new>
#include <type_traits>

#include "TQModule_base.h"
#include "tq_interface.h"

#if defined(_WIN32)
#define TQ_EXPORT extern "C" __declspec(dllexport)
#else
#define TQ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Marks a deliverable without a user-interface object.
struct TQNoGui {};

// What a deliverable tells the host about itself.
struct TQModuleInfo {
  const char* name;   // display name
  const char* id;     // unique identifier
  const char* about;  // credits and feature summary
  // Whether sdk_version is written before the index is looked at (every
  // deliverable but the two with a UI object writes it first).
  bool version_before_index;
};

namespace tq_entry {

inline int32_t GetModuleProperties(const TQModuleInfo& info, int32_t index, TQModuleProperties* props) {
  if (props == nullptr) return 0;
  if (info.version_before_index) props->sdk_version = TQ_SDK_VERSION;
  if (index != 0) return 0;
  props->name = info.name;
  props->id = info.id;
  props->about = info.about;
  props->sdk_version = TQ_SDK_VERSION;
  return 1;
}

template <class M, class G>
void* MakeModule(int32_t index, int32_t type, TQHostCallback host_callback, int32_t host_context) {
  if (index != 0) return nullptr;
  if (type == 1) {
    M* module = new (std::nothrow) M(host_callback, host_context);
    return module ? static_cast<void*>(module->Record()) : nullptr;
  }
  if constexpr (!std::is_same_v<G, TQNoGui>) {
    if (type == 2) {
      G* gui = new (std::nothrow) G(host_callback, host_context);
      return gui ? static_cast<void*>(gui->Record()) : nullptr;
    }
  }
  return nullptr;
}

}  // namespace tq_entry

// Defines getModuleProperties and makeModule for one deliverable.
#define TQ_DEFINE_ENTRY_POINTS(ModuleClass, GuiClass, info)                                     \
  TQ_EXPORT int32_t getModuleProperties(int32_t index, TQModuleProperties* props) {             \
    return tq_entry::GetModuleProperties(info, index, props);                                   \
  }                                                                                             \
  TQ_EXPORT void* makeModule(int32_t index, int32_t type, TQHostCallback host_callback,         \
                             int32_t host_context) {                                            \
    return tq_entry::MakeModule<ModuleClass, GuiClass>(index, type, host_callback, host_context); \
  }
