// `tqhost plot`: curves measured by driving the module, never computed from its internals.
#pragma once

#include <string>

#include "render.h"

namespace tqhostcli {

enum class PlotKind { Transfer, Response, Impulse };

struct PlotArgs {
  RenderArgs render;      // module, other inputs, settings, rate, block
  PlotKind kind = PlotKind::Transfer;
  std::string in_pin;     // driven input (default: the first audio input)
  std::string out_pin;    // measured output (default: the first audio output)
  std::string each;       // PIN or PIN=v1,v2,...: one curve per value (all list entries when none given)
  std::string amplitude;  // ramp span or impulse height (default 1.0, that is 10 V)
  std::string length;     // measured time
  std::string file;       // the picture: FILE.png or FILE.svg
  std::string data_file;  // the curves as CSV (FILE.csv, or - for standard output); empty: none
  std::string modules_dir;
};

// Measures and draws; throws Error for bad arguments.
void Plot(const PlotArgs& args);

}  // namespace tqhostcli
