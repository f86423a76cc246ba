// The stable names of the LV2 plug-ins: URIs of the plug-ins and of the project.
#pragma once

#include <string>

namespace tqlv2 {

// Every plug-in lives under this URI; a module's plug-in is kUriBase + its
// library's name ("https://tq-modules.example/lv2/tonebiquad"). These names
// never change, so that hosts find saved sessions' plug-ins again.
constexpr const char* kUriBase = "https://tq-modules.example/lv2/";
constexpr const char* kProjectUri = "https://tq-modules.example/lv2";

inline std::string PluginUri(const std::string& module) { return kUriBase + module; }

}  // namespace tqlv2
