// Running a batch of renders in parallel, and its summary: a table on stderr or one JSON document.
#include "batch_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/patch_engine.h"
#include "progress.h"
#include "report.h"

namespace tqhostcli {

namespace {

using Clock = std::chrono::steady_clock;

// What became of one file.
struct JobResult {
  bool ok = false;
  std::string error;                  // why it failed
  RunResult run;                      // when it rendered
  std::vector<std::string> warnings;  // found while planning
  std::vector<std::string> notes;     // what the host did, e.g. converting the file's rate
  double wall_seconds = 0.0;          // planning, rendering and writing
};

// Each job builds its own PatchEngine, so no render shares engine state with another. Any
// std::exception from construction or Run is caught and becomes a failed result, so the worker
// thread survives and the other jobs go on.
JobResult RunJob(const BatchJob& job, const std::string& modules_dir, BatchProgress& progress, bool show) {
  JobResult r;
  const Clock::time_point start = Clock::now();
  try {
    PatchEngine g(job.patch, modules_dir);
    r.warnings = g.warnings();
    r.notes = g.notes();
    RunOptions o;
    if (show) {
      // The callback is given a running total of frames, so `last` keeps the previous total and
      // only the new frames are added, as seconds at the engine's rate. For example, calls at
      // 48000 and then 96000 at rate 48000 add 1.0 s each. `progress` is shared by every worker
      // thread.
      o.progress = [&progress, rate = g.rate(), last = int64_t{0}](int64_t done, int64_t) mutable {
        progress.AddAudio(static_cast<double>(done - last) / rate);
        last = done;
      };
    }
    r.run = g.Run(o);
    r.ok = true;
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  // This is taken after the catch, so a failed job still gets its wall time.
  r.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

// The lines one render leaves on stderr as it ends: its failure, or its warnings.
void Announce(const BatchJob& job, const JobResult& r, bool quiet, std::ostream& err) {
  // A failure is printed even when quiet, and it ends the job's lines.
  if (!r.ok) {
    err << "tqhost: error: " << job.input << ": " << r.error << "\n";
    return;
  }
  if (quiet) return;
  for (const std::string& n : r.notes) err << "tqhost: note: " << job.input << ": " << n << "\n";
  for (const std::string& w : r.warnings) err << "tqhost: warning: " << job.input << ": " << w << "\n";
  PrintViolations(r.run, err, job.input);
  PrintHazards(r.run, err, job.input);
}

std::string Fixed(double value, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// A failed render counts as no audio in the totals.
double AudioSeconds(const JobResult& r) { return r.ok ? static_cast<double>(r.run.samples) / r.run.rate : 0.0; }

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  // A separator goes before every item but the first: {"a", "b"} gives "a, b".
  for (const std::string& s : items) text += (text.empty() ? "" : ", ") + s;
  return text;
}

void PrintSummary(const std::vector<BatchJob>& jobs, const std::vector<JobResult>& results, unsigned parallel,
                  double wall, std::ostream& err) {
  // The file column is the longest input plus two spaces, and at least 6 so the header fits. For
  // example, "in/take1.wav" (12 characters) gives 14.
  size_t w = 6;
  for (const BatchJob& j : jobs) w = std::max(w, j.input.size() + 2);
  const int width = static_cast<int>(w);
  err << std::left << std::setw(width) << "file" << std::setw(8) << "result" << std::right << std::setw(10)
      << "audio s" << std::setw(10) << "wall s" << std::setw(13) << "x real time" << "  output\n";
  double audio = 0.0;
  size_t failed = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const JobResult& r = results[i];
    audio += AudioSeconds(r);
    failed += r.ok ? 0 : 1;
    // A failed row shows "-" for audio and speed, and puts its error text in the output column.
    err << std::left << std::setw(width) << jobs[i].input << std::setw(8) << (r.ok ? "ok" : "FAILED") << std::right
        << std::setw(10) << (r.ok ? Fixed(AudioSeconds(r), 3) : "-") << std::setw(10) << Fixed(r.wall_seconds, 3)
        << std::setw(13) << (r.ok ? Fixed(AudioSeconds(r) / r.wall_seconds, 1) : "-") << "  "
        << (r.ok ? Joined(r.run.files) : r.error) << "\n";
  }
  // The ratio is guarded against a zero wall time.
  err << jobs.size() << " files: " << jobs.size() - failed << " rendered, " << failed << " failed; " << Fixed(audio, 3)
      << " s of audio in " << Fixed(wall, 3) << " s wall time with " << parallel << (parallel == 1 ? " job" : " jobs")
      << " (" << Fixed(wall > 0.0 ? audio / wall : 0.0, 1) << "x real time)\n";
}

nlohmann::ordered_json BatchJson(const std::vector<BatchJob>& jobs, const std::vector<JobResult>& results,
                                 unsigned parallel, double wall) {
  nlohmann::ordered_json doc;
  doc["files"] = jobs.size();
  doc["failed"] = std::count_if(results.begin(), results.end(), [](const JobResult& r) { return !r.ok; });
  doc["parallel_jobs"] = parallel;
  doc["wall_seconds"] = wall;
  doc["renders"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < jobs.size(); ++i) {
    nlohmann::ordered_json j;
    j["input"] = jobs[i].input;
    j["result"] = results[i].ok ? "ok" : "failed";
    j["wall_seconds"] = results[i].wall_seconds;
    if (results[i].ok) {
      j["report"] = RenderReportJson(results[i].run);
      // The planning warnings are added inside each render's own report object.
      j["report"]["plan_warnings"] = results[i].warnings;
    } else {
      j["error"] = results[i].error;
    }
    doc["renders"].push_back(j);
  }
  return doc;
}

// Only rendered files count here, and only planning warnings and run hazards make a warning. Notes
// do not.
bool AnyWarning(const std::vector<JobResult>& results) {
  return std::any_of(results.begin(), results.end(),
                     [](const JobResult& r) { return r.ok && (!r.warnings.empty() || !r.run.hazards.empty()); });
}

}  // namespace

int RunBatch(const std::vector<BatchJob>& jobs, const std::string& modules_dir, const BatchOptions& options,
             std::ostream& out, std::ostream& err) {
  // Threads are the requested jobs, capped at the number of files and at least 1. For example, 8
  // jobs for 3 files gives 3, and an empty list gives 1.
  const unsigned parallel = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(jobs.size())));
  const bool show = options.progress && !options.quiet;
  BatchProgress progress(show, jobs.size());
  std::vector<JobResult> results(jobs.size());
  // Each worker claims the next index with an atomic increment, so every job runs once. Each
  // results[i] is written by one thread only.
  std::atomic<size_t> next{0};
  const Clock::time_point start = Clock::now();
  const auto work = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      results[i] = RunJob(jobs[i], modules_dir, progress, show);
      progress.FileDone();
      // A job's lines are gathered first and handed to progress.Say in one piece, rather than
      // written to err line by line from several threads.
      std::ostringstream lines;
      Announce(jobs[i], results[i], options.quiet, lines);
      if (!lines.str().empty()) progress.Say(lines.str(), err);
    }
  };
  std::vector<std::thread> workers;
  // The main thread is itself a worker, so only parallel - 1 threads are started.
  for (unsigned t = 1; t < parallel; ++t) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
  // This runs only after every worker has joined, so no progress call can follow it.
  progress.Finish();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (options.json) {
    out << BatchJson(jobs, results, parallel, wall).dump(2) << "\n";
  } else if (!options.quiet || options.report_asked) {
    PrintSummary(jobs, results, parallel, wall, err);
  }
  const bool failed = std::any_of(results.begin(), results.end(), [](const JobResult& r) { return !r.ok; });
  const bool strict_failed = options.strict && AnyWarning(results);
  // The --strict message appears only when nothing failed, since failures were already named as
  // they ended.
  if (!failed && strict_failed) {
    err << "tqhost: error: " << (options.quiet ? "the batch gave warnings" : "warnings above")
        << ", and --strict was given\n";
  }
  return failed || strict_failed ? 1 : 0;
}

}  // namespace tqhostcli
