// Running a batch of renders in parallel, and its summary: a table on stderr or one JSON document.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "batch.h"

namespace tqhostcli {

// How a batch runs and reports.
struct BatchOptions {
  unsigned jobs = 1;      // renders at once, 1 or more
  bool json = false;      // --report json: one document on `out` covering every render
  bool quiet = false;     // errors only: no warnings, progress or summary
  bool strict = false;    // any warning makes the batch exit 1
  bool progress = false;  // show the progress line (stderr is a terminal)
  bool report_asked = false;  // --report was given: the summary is printed even when quiet
};

// Runs every job, options.jobs at a time. Each render has its own engine,
// module instances and random generators, seeded as a render of that file
// alone would be, so each output is the same, bit for bit, as that render's;
// module libraries are loaded once per render and shared by the process. A
// render that fails is named on `err` in one line as it ends, and the others
// go on. Then the summary: a table on `err` (unless quiet without report_asked), or with json the
// document on `out`. Answers the exit status: 1 when any file failed (or, with
// strict, warned), else 0. Called from the main thread only.
int RunBatch(const std::vector<BatchJob>& jobs, const std::string& modules_dir, const BatchOptions& options,
             std::ostream& out, std::ostream& err);

}  // namespace tqhostcli
