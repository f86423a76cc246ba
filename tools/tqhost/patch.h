// A patch as written: sources, module instances with settings, connections and output files.
#pragma once

#include <string>
#include <vector>

namespace tqhostcli {

// Every entry keeps `place`, the spot a message names ("demo.json: instances.fold.set.Mode",
// "--set Mode=-7dB"), so that errors found later still point into the file or command.
struct Setting {
  std::string pin, value, place;
};
struct TimedSetting {
  std::string time, pin, value, place;
};
struct RampSetting {
  std::string pin, text, place;  // text: FROM..TO@T0-T1
};
struct InstanceSpec {
  std::string name, module, place;
  std::vector<Setting> settings;
  std::vector<TimedSetting> at;
  std::vector<RampSetting> ramps;
};
struct SourceEntry {
  std::string name, text, place;
};
struct ConnectionSpec {
  std::string from, to, place;  // "source" or "instance.Pin" -> "instance.Pin"
};
struct OutputSpec {
  std::string file;
  std::vector<std::string> channels;  // endpoints, one per channel
  std::string format;                 // empty: from the file name
  std::string place;
};

// The sample rates tqhost runs at, in Hz (--rate and a patch's "rate").
constexpr double kLowestRate = 1000.0;
constexpr double kHighestRate = 768000.0;
// True for a rate in that span (NaN is not).
inline bool InRateSpan(double hz) { return hz >= kLowestRate && hz <= kHighestRate; }

struct PatchSpec {
  std::string label;     // file name or "render", for messages
  double rate = 0.0;     // 0: the first input file's rate, else 44100
  std::string block = "64";
  std::string duration;  // empty: the longest input file, else 2 s
  std::string tail;      // extra time after the duration
  std::string format;    // default sample format of outputs
  std::vector<SourceEntry> sources;
  std::vector<InstanceSpec> instances;
  std::vector<ConnectionSpec> connections;
  std::vector<OutputSpec> outputs;
  bool outputs_listed = false;  // the file has an "outputs" key, even an empty one
  // The command line lets a later --set of a pin override an earlier one; a
  // patch file refuses a pin set twice (by name and by index, say).
  bool later_settings_win = false;
  // Where the length and the block size were given, for messages ("--length");
  // empty: the patch file's own keys.
  std::string duration_place, block_place;
  // When set, every output pin of this instance goes to "<prefix><pin>.wav" (".flac" for FLAC).
  std::string all_outputs_of;
  std::string all_outputs_prefix;
};

// Parses a patch from JSON text; throws Error naming the place of any fault.
PatchSpec ParsePatchText(const std::string& text, const std::string& label);
// Reads and parses a patch file.
PatchSpec LoadPatch(const std::string& path);

// A ramp "FROM..TO@T0-T1", values as sample values or volts, times as ParseTime reads them.
struct RampText {
  std::string from, to, t0, t1;
};
RampText SplitRamp(const std::string& text, const std::string& place);

}  // namespace tqhostcli
