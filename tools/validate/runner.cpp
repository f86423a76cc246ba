// Runs the groups in child processes with a time limit and prints the table of results or JSON.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "groups.h"
#include "module_search.h"

// LeakSanitizer's check, present only in sanitizer builds.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace tqvalidate {

const std::vector<std::string>& GroupNames() {
  static const std::vector<std::string> names = {"identity", "lifecycle", "rates", "inputs", "outputs", "host", "threads"};
  return names;
}

// An argument containing a slash is used as a path exactly as given; only a bare name is turned
// into a library file name and looked up.
std::string ResolveModule(const std::string& argument) {
  if (argument.find('/') != std::string::npos) return argument;
  const std::string file = tqhostlib::ModuleFileName(argument);
  const std::vector<std::string> path = ModuleSearchPath();
  const std::string found = FindInSearchPath(file, path);
  if (!found.empty()) return found;
  // Not found: a path that fails to load with the loader's own message.
  return (path.empty() ? std::string(".") : path.front()) + "/" + file;
}

// The library is loaded here in whichever process calls this function, so with forking each group
// gets a fresh load in its own child.
GroupResult RunGroup(const std::string& group, const std::string& path, const Options& options) {
  std::string error;
  auto library = tqhostlib::Library::Load(path, &error);
  if (!library) return GroupResult{Outcome::Fail, "cannot load: " + error};
  GroupResult result;
  {
    // The name comes from a first instance for single-entry libraries.
    { auto first = tqhostlib::Instance::Create(*library); if (first) first->close(); }
    // Each group gets its own random stream from the seed and the group's name, so a group's draws
    // do not depend on which other groups run. For example, seed 2 gives 2000006 plus the hash of
    // the name.
    Context c{*library, options, std::mt19937_64(options.seed * 1000003u + std::hash<std::string>()(group)),
              ModuleName(*library), {}};
    if (group == "identity") result = IdentityGroup(c);
    else if (group == "lifecycle") result = LifecycleGroup(c);
    else if (group == "rates") result = RatesGroup(c);
    else if (group == "inputs") result = InputsGroup(c);
    else if (group == "outputs") result = OutputsGroup(c);
    else if (group == "host") result = HostGroup(c);
    else if (group == "threads") result = ThreadsGroup(c);
    else result = GroupResult{Outcome::Skip, "unknown group"};
    // The skip reasons are moved out before `c` goes out of scope.
    result.skipped = std::move(c.skipped);
  }
  // The library is unloaded before the leak check. The weak symbol is null outside sanitizer
  // builds, so the check is then skipped, and only a passing group can be turned into a failure.
  library.reset();
  if (result.outcome == Outcome::Pass && __lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check()) {
    result.outcome = Outcome::Fail;
    result.detail = "memory leaked (LeakSanitizer report above)";
  }
  return result;
}

namespace {

// The child's answer through the pipe: "OUTCOME DETAIL", then one line
// "CHECK<tab>WHY" per skipped check.
std::string OneLine(std::string text) {
  // Newlines and tabs are the line and field separators of the pipe message, so they must not
  // appear inside a field.
  for (char& ch : text) {
    if (ch == '\n' || ch == '\t') ch = ' ';
  }
  return text;
}

std::string EncodeResult(const GroupResult& r) {
  // The outcome is written as a digit and read back as one character, so for example a message
  // starts with "0 ".
  std::string message = std::to_string(static_cast<int>(r.outcome)) + " " + OneLine(r.detail);
  for (const auto& s : r.skipped) message += "\n" + OneLine(s.check) + "\t" + OneLine(s.why);
  return message;
}

GroupResult DecodeResult(const std::string& message) {
  GroupResult r;
  // A message must not be empty, which RunForked checks before calling this. substr(2) skips the
  // digit and the space, the first line is the detail, and a line without a tab gets an empty
  // reason.
  r.outcome = static_cast<Outcome>(message[0] - '0');
  std::stringstream lines(message.size() > 2 ? message.substr(2) : "");
  std::getline(lines, r.detail);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    r.skipped.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  return r;
}

// The tqhost command that runs the failed group again in one process, where a
// debugger can follow it; a module given by name is looked up in the folder it was found in.
std::string ReproduceHint(const std::string& group, const std::string& module, const std::string& path,
                          const Options& o) {
  std::string hint = "reproduce: tqhost";
  const size_t slash = path.rfind('/');
  // --modules is added only for a module given by name. For module "gain" found at "/x/modules/F",
  // the hint starts "reproduce: tqhost --modules /x/modules validate".
  if (module.find('/') == std::string::npos && slash != std::string::npos) hint += " --modules " + path.substr(0, slash);
  return hint + " validate --no-fork --seed " + std::to_string(o.seed) + (o.quick ? " --quick" : "") + " --group " +
         group + " " + module;
}

// Runs one group in a child; a crash, a non-zero exit or the time limit fail it.
GroupResult RunForked(const std::string& group, const std::string& module, const std::string& path,
                      const Options& options) {
  int fds[2];
  if (pipe(fds) != 0) return GroupResult{Outcome::Fail, "pipe failed"};
  // Output is flushed before the fork so that text already buffered is not written a second time
  // by the child.
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = fork();
  if (child < 0) return GroupResult{Outcome::Fail, "fork failed"};
  // The child sends its whole answer with one write and leaves through _exit, which skips exit
  // handlers and stdio flushing in the copied process.
  if (child == 0) {
    close(fds[0]);
    const std::string message = EncodeResult(RunGroup(group, path, options));
    ssize_t written = write(fds[1], message.data(), message.size());
    (void)written;
    close(fds[1]);
    _exit(0);
  }
  // The parent closes its copy of the write end, so read returns 0 once the child closes its end
  // or exits.
  close(fds[1]);
  std::string message;
  // One deadline covers the whole group, not each read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.time_limit_seconds);
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    // A poll that times out or is interrupted loops back; `left` is computed again and reaches
    // zero at the deadline.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    message.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The child is killed only on timeout, but it is always reaped by waitpid.
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  const std::string hint = "; " + ReproduceHint(group, module, path, options);
  if (timed_out) return GroupResult{Outcome::Fail, "time limit of " + std::to_string(options.time_limit_seconds) +
                                                       " s exceeded" + hint};
  if (WIFSIGNALED(status)) {
    return GroupResult{Outcome::Fail, std::string("crashed: ") + strsignal(WTERMSIG(status)) + hint};
  }
  // A child that exits with code 0 without writing anything also fails here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty()) {
    return GroupResult{Outcome::Fail, "exited with status " + std::to_string(WEXITSTATUS(status)) +
                                          " (sanitizer or assertion report above)" + hint};
  }
  GroupResult r = DecodeResult(message);
  // A failure the child reports itself also gets the reproduce command.
  if (r.outcome == Outcome::Fail) r.detail += hint;
  return r;
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\', out += ch;
    else if (static_cast<unsigned char>(ch) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", ch);
      out += b;
    } else out += ch;
  }
  return out + "\"";
}

// A group that passed with some of its checks left out says so.
std::string OutcomeText(const GroupResult& r) {
  if (r.outcome == Outcome::Fail) return "FAIL";
  if (r.outcome == Outcome::Skip) return "skip";
  return r.skipped.empty() ? "pass" : "pass+skip";
}

// The groups asked for, each once, in the order first asked: a group named
// twice would run twice and be written twice under one JSON key.
std::vector<std::string> OnceEach(const std::vector<std::string>& groups) {
  std::vector<std::string> once;
  for (const std::string& g : groups) {
    if (std::find(once.begin(), once.end(), g) == once.end()) once.push_back(g);
  }
  return once;
}

}  // namespace

GroupResult RunGroupChecked(const std::string& group, const std::string& path, const Options& options) {
  // The path is passed as the module too, so the hint repeats the path and never adds --modules.
  return options.fork ? RunForked(group, path, path, options) : RunGroup(group, path, options);
}

int Validate(const std::vector<std::string>& modules, const Options& options, std::ostream& out) {
  // With no groups named, all of GroupNames run, in its order.
  const std::vector<std::string> groups = options.groups.empty() ? GroupNames() : OnceEach(options.groups);
  std::vector<std::vector<GroupResult>> results;
  bool failed = false;
  for (const auto& module : modules) {
    const std::string path = ResolveModule(module);
    results.emplace_back();
    for (const auto& group : groups) {
      // With forking, a crash or hang in one group fails only that group, and the remaining groups
      // still run.
      GroupResult r = options.fork ? RunForked(group, module, path, options) : RunGroup(group, path, options);
      failed |= r.outcome == Outcome::Fail;
      results.back().push_back(r);
    }
  }
  // results[m][g] follows the order of `modules` and `groups`, which is the order in both outputs.
  if (options.json) {
    out << "{\"seed\": " << options.seed << ", \"quick\": " << (options.quick ? "true" : "false")
        << ", \"passed\": " << (failed ? "false" : "true") << ", \"modules\": [";
    for (size_t m = 0; m < modules.size(); ++m) {
      out << (m ? ", " : "") << "{\"module\": " << JsonText(modules[m]) << ", \"groups\": {";
      for (size_t g = 0; g < groups.size(); ++g) {
        const auto& r = results[m][g];
        out << (g ? ", " : "") << JsonText(groups[g]) << ": {\"result\": "
            << JsonText(r.outcome == Outcome::Pass ? "pass" : r.outcome == Outcome::Fail ? "fail" : "skip")
            << ", \"detail\": " << JsonText(r.detail) << ", \"skipped\": [";
        for (size_t k = 0; k < r.skipped.size(); ++k) {
          out << (k ? ", " : "") << "{\"check\": " << JsonText(r.skipped[k].check)
              << ", \"why\": " << JsonText(r.skipped[k].why) << "}";
        }
        out << "]}";
      }
      out << "}}";
    }
    out << "]}\n";
  } else {
    // The module column is at least 8 wide, or the longest module name plus 2, and each group
    // column is 11 wide. std::left stays set on `out` after this function returns.
    size_t width = 8;
    for (const auto& m : modules) width = std::max(width, m.size() + 2);
    out << std::left << std::setw(static_cast<int>(width)) << "module";
    for (const auto& g : groups) out << std::setw(11) << g;
    out << "\n";
    for (size_t m = 0; m < modules.size(); ++m) {
      out << std::setw(static_cast<int>(width)) << modules[m];
      for (const auto& r : results[m]) out << std::setw(11) << OutcomeText(r);
      out << "\n";
    }
    // Details are listed for every result that is not a pass, and each skipped check is listed
    // even when its group passed.
    for (size_t m = 0; m < modules.size(); ++m) {
      for (size_t g = 0; g < groups.size(); ++g) {
        const auto& r = results[m][g];
        if (r.outcome != Outcome::Pass) out << modules[m] << " " << groups[g] << ": " << r.detail << "\n";
        for (const auto& s : r.skipped) {
          out << modules[m] << " " << groups[g] << ": skipped " << s.check << ": " << s.why << "\n";
        }
      }
    }
    out << (failed ? "validation FAILED" : "validation passed") << " (seed " << options.seed << ")\n";
  }
  // Only a Fail gives exit code 1; skips do not.
  return failed ? 1 : 0;
}

}  // namespace tqvalidate
