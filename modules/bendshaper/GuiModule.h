// Bendshaper's user-interface object.
#pragma once

#include "TQGUI_base.h"

// The host asks Bendshaper for a user-interface object (makeModule type 2);
// the module has no panel of its own, so the object answers every request
// with the defaults of TQGUI_base. It never talks to the signal-processing
// object except through the host.
class GuiModule : public TQGUI_base {
 public:
  using TQGUI_base::TQGUI_base;
};
