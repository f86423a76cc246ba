// The reports printed after render and run, as text or JSON.
#include "report.h"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <ostream>

#include <nlohmann/json.hpp>

namespace tqhostcli {

// Any level that is not above zero prints as "-inf", and that includes negatives and NaN, since
// the comparison is false for them. Other levels print as 20·log10 to two decimals: 0.5 gives
// "-6.02" and 1.0 gives "0.00".
std::string FormatDb(double level) {
  if (!(level > 0.0)) return "-inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", 20.0 * std::log10(level));
  return buf;
}

namespace {

// The JSON form uses the same rule as FormatDb, but silence becomes null and levels stay
// unrounded. DC is kept signed under "dc", while "dc_dbfs" is the level of its magnitude.
nlohmann::ordered_json StatsJson(const Stats& s) {
  auto db = [](double v) -> nlohmann::ordered_json {
    if (!(v > 0.0)) return nullptr;
    return 20.0 * std::log10(v);
  };
  nlohmann::ordered_json j;
  j["peak_dbfs"] = db(s.peak);
  j["rms_dbfs"] = db(s.rms());
  j["dc"] = s.dc();
  j["dc_dbfs"] = db(std::fabs(s.dc()));
  j["nan"] = s.nan;
  j["inf"] = s.inf;
  j["denormal"] = s.denormal;
  return j;
}

nlohmann::ordered_json InstanceJson(const InstanceResult& i) {
  nlohmann::ordered_json j;
  j["name"] = i.name;
  j["module"] = i.module;
  j["seconds"] = i.seconds;
  j["blocks"] = i.blocks;
  j["asleep_blocks"] = i.asleep_blocks;
  j["channel"] = i.channel;
  // Starting from an empty object means an instance without outputs still reports "outputs": {}
  // rather than null.
  j["outputs"] = nlohmann::ordered_json::object();
  for (const OutputResult& o : i.outputs) j["outputs"][o.label] = StatsJson(o.stats);
  j["violations"] = i.violations;
  return j;
}

// Audio seconds are samples divided by rate: 96000 samples at 48000 Hz print "2.000 s".
void Totals(const RunResult& r, std::ostream& out) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%lld samples (%.3f s at %g Hz) in %.3f s wall time, %.1fx real time\n",
                static_cast<long long>(r.samples), static_cast<double>(r.samples) / r.rate, r.rate,
                r.wall_seconds, r.realtime_factor());
  out << buf;
}

// Instances that ran one channel of an instance run once per channel.
int64_t ChannelInstances(const RunResult& r) {
  int64_t n = 0;
  // Only instances with a positive channel count here, so an instance with channel 0 adds nothing.
  for (const InstanceResult& i : r.instances) n += i.channel > 0 ? 1 : 0;
  return n;
}

void ChannelLine(const RunResult& r, std::ostream& out) {
  const int64_t n = ChannelInstances(r);
  // When no instance ran per channel, no line is printed at all.
  if (n > 0) out << n << " channel instances ran (one per input channel)\n";
}

nlohmann::ordered_json HazardsJson(const RunResult& r) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Hazard& h : r.hazards) {
    nlohmann::ordered_json j;
    j["kind"] = h.kind;
    j["subject"] = h.subject;
    j["message"] = h.message;
    // Optional fields appear only when they carry something: a count above zero, seconds of zero
    // or more, and a peak only for a "clipped" hazard.
    if (h.count > 0) j["count"] = h.count;
    if (h.seconds >= 0) j["seconds"] = h.seconds;
    if (h.kind == "clipped") j["peak_dbfs"] = h.peak_db;
    list.push_back(j);
  }
  return list;
}

// What every report of a run begins with: length, rate, speed, files and channel instances.
nlohmann::ordered_json RunSummaryJson(const RunResult& r) {
  nlohmann::ordered_json j;
  j["samples"] = r.samples;
  j["rate"] = r.rate;
  j["wall_seconds"] = r.wall_seconds;
  j["realtime_factor"] = r.realtime_factor();
  j["files"] = r.files;
  j["channel_instances"] = ChannelInstances(r);
  return j;
}

}  // namespace

void PrintHazards(const RunResult& r, std::ostream& err, const std::string& subject) {
  // With an empty subject the warning starts straight after "tqhost: warning: ", with no stray ":
  // ".
  const std::string opening = subject.empty() ? "" : subject + ": ";
  for (const Hazard& h : r.hazards) err << "tqhost: warning: " << opening << h.message << "\n";
}

nlohmann::ordered_json RenderReportJson(const RunResult& r) {
  nlohmann::ordered_json j = RunSummaryJson(r);
  // at(0) throws std::out_of_range when the run has no instances. "instance" repeats the first
  // entry of "instances".
  j["instance"] = InstanceJson(r.instances.at(0));
  j["instances"] = nlohmann::ordered_json::array();
  for (const InstanceResult& i : r.instances) j["instances"].push_back(InstanceJson(i));
  j["warnings"] = HazardsJson(r);
  return j;
}

void PrintRenderReport(const RunResult& r, bool json, std::ostream& out) {
  if (json) {
    out << RenderReportJson(r).dump(2) << "\n";
    return;
  }
  // std::left stays set on `out` after this call, so every later setw field here is left-aligned
  // too.
  out << std::left << std::setw(14) << "output" << std::setw(10) << "peak dB" << std::setw(10) << "RMS dB"
      << std::setw(10) << "DC dB" << std::setw(8) << "NaN" << std::setw(8) << "inf" << "denormal\n";
  // Asleep and total blocks are summed over all instances and printed as one line, e.g. "asleep 30
  // of 120 blocks".
  int64_t asleep = 0, blocks = 0;
  for (const InstanceResult& i : r.instances) {
    for (const OutputResult& o : i.outputs) {
      // One row per channel when the module ran once per channel ("Output:2").
      const std::string label = i.channel > 0 ? o.label + ":" + std::to_string(i.channel) : o.label;
      // DC as the level of the mean, whatever its sign; the JSON report keeps the signed value.
      out << std::setw(14) << label << std::setw(10) << FormatDb(o.stats.peak) << std::setw(10)
          << FormatDb(o.stats.rms()) << std::setw(10) << FormatDb(std::fabs(o.stats.dc())) << std::setw(8)
          << o.stats.nan << std::setw(8) << o.stats.inf << o.stats.denormal << "\n";
    }
    asleep += i.asleep_blocks;
    blocks += i.blocks;
  }
  Totals(r, out);
  ChannelLine(r, out);
  out << "asleep " << asleep << " of " << blocks << " blocks\n";
  for (const std::string& f : r.files) out << "wrote " << f << "\n";
}

void PrintRunReport(const RunResult& r, bool json, std::ostream& out) {
  if (json) {
    nlohmann::ordered_json j = RunSummaryJson(r);
    j["instances"] = nlohmann::ordered_json::array();
    for (const InstanceResult& i : r.instances) j["instances"].push_back(InstanceJson(i));
    j["threads"] = r.threads;
    j["delayed_connections"] = r.delayed;
    j["delay_samples"] = r.delay_samples;
    j["warnings"] = HazardsJson(r);
    out << j.dump(2) << "\n";
    return;
  }
  // The instance column is at least 10 wide, or the longest name plus 2 so columns never touch: an
  // 11-character name makes it 13.
  size_t w = 10;
  for (const InstanceResult& i : r.instances) w = std::max(w, i.name.size() + 2);
  out << std::left << std::setw(static_cast<int>(w)) << "instance" << std::setw(14) << "module" << std::setw(10)
      << "time ms" << std::setw(10) << "asleep" << "peak dB\n";
  for (const InstanceResult& i : r.instances) {
    // Peak starts at 0, so an instance without outputs shows "-inf". The highest peak of its
    // outputs stands for the whole instance.
    double peak = 0.0;
    for (const OutputResult& o : i.outputs) peak = std::max(peak, o.stats.peak);
    char ms[32];
    char asleep[32];
    std::snprintf(ms, sizeof ms, "%.2f", i.seconds * 1000.0);
    // The asleep share is rounded to a whole percent: 30 of 120 blocks gives "25%". An instance
    // with no blocks shows "0%" rather than dividing by zero.
    std::snprintf(asleep, sizeof asleep, "%.0f%%",
                  i.blocks > 0 ? 100.0 * static_cast<double>(i.asleep_blocks) / static_cast<double>(i.blocks) : 0.0);
    out << std::setw(static_cast<int>(w)) << i.name << std::setw(14) << i.module << std::setw(10) << ms
        << std::setw(10) << asleep << FormatDb(peak) << "\n";
  }
  Totals(r, out);
  ChannelLine(r, out);
  // Each delayed connection gets its own line, all sharing the run's one delay length.
  for (const std::string& d : r.delayed) {
    out << "delayed by one block (" << r.delay_samples << " samples): " << d << "\n";
  }
  for (const std::string& f : r.files) out << "wrote " << f << "\n";
}

void PrintViolations(const RunResult& r, std::ostream& err, const std::string& subject) {
  // The optional subject is prefixed as in PrintHazards. Each fault line also names the instance
  // that raised it.
  const std::string opening = subject.empty() ? "" : subject + ": ";
  for (const InstanceResult& i : r.instances) {
    for (const std::string& v : i.violations) {
      err << "tqhost: warning: " << opening << i.name << ": module fault: " << v << "\n";
    }
  }
}

}  // namespace tqhostcli
