// The command line: commands, options, help texts with examples, and the one-line error rule.
#include "cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include "diff.h"
#include "error.h"
#include "graph.h"
#include "modules.h"
#include "patch.h"
#include "plot.h"
#include "render.h"
#include "report.h"
#include "validate.h"
#include "values.h"

namespace tqtool {

namespace {

const char* const kMainFooter = R"(
Examples:
  tqhost list
  tqhost info mirrorclip
  tqhost render quicksum --in Input=voice.wav --in Input#1=sine:220 --out Output=mix.wav
  tqhost run patches/demo.json
  tqhost diff old.wav new.wav --tolerance -120dB
  tqhost plot velvetdrive --transfer -o curve.png
  tqhost validate --quick quicksum

Modules are found by name in the modules folder (--modules, or $TQ_MODULES_DIR,
else the build's), or given as a path to a library file.)";

const char* const kRenderFooter = R"(
Sources (--in PIN=SOURCE):
  voice.wav, voice.wav:2       a sound file, or one channel of it (from 1); it streams
  sine:440  saw:110  square:55 oscillators; add :AMPLITUDE:OFFSET (sine:440:0.25:0.1)
  noise  impulse               white noise, a single sample; also with :AMPLITUDE:OFFSET
  sweep:20:20000               an exponential sine sweep over the duration
  ramp:-1:1                    a straight line over the duration
  0.5  5V                      a constant (static); 1.0 is 10 V
Values (--set PIN=VALUE): a list entry by label or number (-6dB, Bypass, 2),
  a sample value (0.5) or volts (5V); pins by name (Input, Input#1 for the second) or index.
Times: seconds (1.5), milliseconds (20ms) or samples (4410smp).

Examples:
  tqhost render mirrorclip --in Input=sine:110 --set Mode=0dB --set Gain=20V --duration 1
  tqhost render mirrorclip --in Input=voice.wav --at 1.5 Mode=-6dB --out Output=fold.wav --format 24
  tqhost render quicksum --in 0=noise --ramp Input#1=0..5V@0.5-1.5 --block random:1-512
  tqhost render stillecho --in Audio_In=impulse --tail 2 --report json)";

const char* const kRunFooter = R"(
A patch is a JSON file:
  {
    "rate": 44100, "block": 64, "duration": "3s", "tail": "1s",
    "sources":   { "osc": "saw:110:0.4" },
    "instances": { "fold": { "module": "mirrorclip", "set": { "Mode": "0dB" },
                             "at": [ { "time": "1.5s", "pin": "Mode", "value": "-6dB" } ],
                             "ramp": { "Gain": "14V..30V@0-2s" } },
                   "mix":  "quicksum" },
    "connections": [ ["osc", "fold.Input"], ["fold.Output", "mix.Input"], ["osc", "mix.Input#1"] ],
    "outputs":   [ { "file": "out.wav", "channels": ["mix.Output"], "format": "24" } ]
  }
An input with several connections receives their sum. Paths are relative to the current folder.

Examples:
  tqhost run patches/demo.json
  tqhost run my.json --report json)";

const char* const kPlotFooter = R"(
Examples:
  tqhost plot bendshaper --transfer --each "Warp Mode" -o warp.png
  tqhost plot mirrorclip --transfer --each Gain=14V,20V,30V --amplitude 5V -o fold.svg
  tqhost plot tonebiquad --response --set Type=LowPass -o lowpass.png
  tqhost plot stillecho --impulse --length 1s -o echo.png)";

const char* const kValidateFooter = R"(
Groups: identity, lifecycle, rates, inputs, outputs, host, threads (default: all). Each group runs in a
child process with a time limit, so that a crash or a hang fails that group and the run goes on;
a failure names the command that reproduces it.
Exit status: 0 when every check passed, 1 when one failed, 2 on an error.

Examples:
  tqhost validate quicksum
  tqhost validate --quick mirrorclip stillecho --json
  tqhost validate tonebiquad --group outputs --group host --seed 7
  tqhost validate build/linux-x64/modules/swaytap.so --group identity --no-fork)";

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void PrintWarnings(const Graph& g) {
  for (const std::string& w : g.warnings()) std::cerr << "tqhost: warning: " << w << "\n";
}

void AddRenderOptions(CLI::App* cmd, RenderArgs& r) {
  cmd->add_option("--in", r.inputs, "Feed an input: PIN=SOURCE, e.g. Input=voice.wav, Input#1=sine:440, Gain=5V");
  cmd->add_option("--set", r.settings, "Set an input: PIN=VALUE, e.g. Mode=-6dB, Mode=1, Gain=20V");
  cmd->add_option("--rate", r.rate, "Sample rate in Hz (default: the first input file's, else 44100)")
      ->check(CLI::Range(1000.0, 768000.0));
  cmd->add_option("--block", r.block, "Block size 1-8192, or random:MIN-MAX (fixed seed), e.g. random:1-512")
      ->default_str("64");
}

std::string CommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
  return names;
}

// The validator resolves a bare name in $TQ_MODULES_DIR (in its child
// processes too), so a module found by name in the modules folder goes to it
// by name, with that folder set there, and any other module as a path.
std::string ValidatorArgument(const std::string& given, const std::string& dir) {
  const std::string path = FindModule(given, dir);
  const std::string name = Lower(given);
  if (given.find('/') == std::string::npos && path == dir + "/" + tqhost::ModuleFileName(name)) return name;
  return path.find('/') == std::string::npos ? "./" + path : path;
}

int Validate(const std::vector<std::string>& modules, const tqvalidate::Options& options,
             const std::string& modules_dir) {
  std::vector<std::string> arguments;
  for (const std::string& m : modules) arguments.push_back(ValidatorArgument(m, modules_dir));
  ::setenv("TQ_MODULES_DIR", modules_dir.c_str(), 1);
  return tqvalidate::Validate(arguments, options, std::cout);
}

}  // namespace

int RunCli(int argc, char** argv) {
  CLI::App app{"tqhost: render sound, patches and plots through TQ module libraries, and validate them", "tqhost"};
  app.footer(kMainFooter);
  app.require_subcommand(1);
  std::string modules_option;
  app.add_option("--modules", modules_option, "Folder of module libraries, e.g. --modules build/linux-x64/modules");

  std::string list_dir;
  CLI::App* list = app.add_subcommand("list", "List the modules found: file, name, id, frame version or single-entry");
  list->add_option("DIR", list_dir, "Folder to look in (default: the modules folder)");
  list->footer("\nExamples:\n  tqhost list\n  tqhost list build/linux-x64/modules");

  std::string info_module;
  bool info_json = false;
  CLI::App* info = app.add_subcommand("info", "Describe a module and its pins");
  info->add_option("MODULE", info_module, "Module name or library path")->required();
  info->add_flag("--json", info_json, "Print the description as JSON");
  info->footer("\nExamples:\n  tqhost info quicksum\n  tqhost info build/linux-x64/modules/mirrorclip.so --json");

  RenderArgs render_args;
  std::string render_report = "text";
  CLI::App* render = app.add_subcommand("render", "Render sound through one module");
  render->add_option("MODULE", render_args.module, "Module name or library path")->required();
  AddRenderOptions(render, render_args);
  render->add_option("--at", render_args.at, "Change a setting at an exact time: TIME PIN=VALUE, e.g. --at 1.5 Mode=0dB")
      ->expected(2)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  render->add_option("--ramp", render_args.ramps, "Ramp a constant input: PIN=FROM..TO@T0-T1, e.g. Gain=14V..38V@0-2");
  render->add_option("--out", render_args.outputs,
                     "Write an output: PIN=FILE, e.g. Output=out.wav (default: every output to "
                     "<module>-<pin>.wav, or .flac with --format flac)");
  render->add_option("--format", render_args.format, "Sample format: float (default), 16, 24 or flac");
  render->add_option("--duration", render_args.duration, "Length, e.g. 3, 250ms, 44100smp (default: longest file, else 2 s)");
  render->add_option("--tail", render_args.tail, "Extra time after the inputs end, e.g. 2");
  render->add_option("--report", render_report, "Report as text or json")->check(CLI::IsMember({"text", "json"}));
  render->footer(kRenderFooter);

  std::string patch_file;
  std::string run_report = "text";
  CLI::App* run = app.add_subcommand("run", "Run a patch of sources, module instances and connections");
  run->add_option("PATCH", patch_file, "Patch file (JSON)")->required();
  run->add_option("--report", run_report, "Report as text or json")->check(CLI::IsMember({"text", "json"}));
  run->footer(kRunFooter);

  std::string diff_a, diff_b, tolerance;
  CLI::App* diff = app.add_subcommand("diff", "Null-test two sound files");
  diff->add_option("A", diff_a, "First file")->required();
  diff->add_option("B", diff_b, "Second file")->required();
  diff->add_option("--tolerance", tolerance, "Largest allowed peak difference: -90dB or 1e-6 (default: bit-identical)");
  diff->footer("\nExit status: 0 within the tolerance, 1 outside it, 2 on an error.\n\nExamples:\n"
               "  tqhost diff reference.wav new.wav\n  tqhost diff a.wav b.wav --tolerance -120dB");

  PlotArgs plot_args;
  bool transfer = false, response = false, impulse = false;
  CLI::App* plot = app.add_subcommand("plot", "Draw a curve measured through a module (PNG or SVG)");
  plot->add_option("MODULE", plot_args.render.module, "Module name or library path")->required();
  auto* t = plot->add_flag("--transfer", transfer, "Output against a slow input ramp from -A to +A");
  auto* r = plot->add_flag("--response", response, "Magnitude in dB over frequency, from the impulse response");
  auto* i = plot->add_flag("--impulse", impulse, "The impulse response over time");
  t->excludes(r)->excludes(i);
  r->excludes(i);
  plot->add_option("-o,--output-file", plot_args.file, "Picture to write: FILE.png or FILE.svg")->required();
  AddRenderOptions(plot, plot_args.render);
  plot->add_option("--input", plot_args.in_pin, "Input driven by the measurement (default: the first audio input)");
  plot->add_option("--output", plot_args.out_pin, "Output measured (default: the first audio output)");
  plot->add_option("--each", plot_args.each, "One curve per value: a list pin (every entry) or PIN=v1,v2, e.g. Mode");
  plot->add_option("--amplitude", plot_args.amplitude, "Ramp span or impulse height: 1 or 10V (default 1)");
  plot->add_option("--length", plot_args.length, "Measured time (default: 1 s ramp, 65536smp response, 100ms impulse)");
  plot->footer(kPlotFooter);

  std::vector<std::string> validate_modules;
  tqvalidate::Options validate_options;
  bool no_fork = false;
  CLI::App* validate = app.add_subcommand("validate", "Check modules as a demanding host would, each group in a child process");
  validate->add_option("MODULE", validate_modules, "Module names or library paths")->required();
  validate->add_flag("--quick", validate_options.quick, "A short run: fewer cycles, instances and input rounds");
  validate->add_flag("--json", validate_options.json, "Print the results as JSON");
  validate->add_option("--seed", validate_options.seed, "Seed of the random checks, e.g. --seed 7 (default 1)");
  validate->add_option("--group", validate_options.groups, "Run only this group (repeatable), e.g. --group outputs")
      ->check(CLI::IsMember(tqvalidate::GroupNames()));
  validate->add_option("--time-limit", validate_options.time_limit_seconds, "Seconds each group may take, e.g. 300")
      ->default_str("120")
      ->check(CLI::PositiveNumber);
  validate->add_flag("--no-fork", no_fork, "Run the groups in this process, e.g. under a debugger");
  validate->footer(kValidateFooter);

  try {
    if (argc > 1 && argv[1][0] != '-') {
      bool known = false;
      for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == argv[1];
      if (!known) {
        std::cerr << "tqhost: error: unknown command \"" << argv[1]
                  << "\"; commands: " << CommandNames(app) << " (see tqhost --help)\n";
        return 2;
      }
    }
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
      return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
      return app.exit(e);
    } catch (const CLI::ParseError& e) {
      std::string what = e.what();
      for (char& c : what) {
        if (c == '\n') c = ' ';
      }
      std::cerr << "tqhost: error: " << what << " (see tqhost --help)\n";
      return 2;
    }
    const std::string modules_dir = ModulesDir(modules_option);
    if (*list) {
      ListModules(list_dir.empty() ? modules_dir : list_dir, std::cout, std::cerr);
    } else if (*info) {
      DescribeModule(FindModule(info_module, modules_dir), info_json, std::cout);
    } else if (*render) {
      Graph g(RenderPatch(render_args), modules_dir);
      PrintWarnings(g);
      RunOptions o;
      o.progress = StderrIsTerminal();
      const RunResult res = g.Run(o);
      PrintViolations(res, std::cerr);
      PrintRenderReport(res, render_report == "json", std::cout);
    } else if (*run) {
      Graph g(LoadPatch(patch_file), modules_dir);
      PrintWarnings(g);
      RunOptions o;
      o.progress = StderrIsTerminal();
      const RunResult res = g.Run(o);
      PrintViolations(res, std::cerr);
      PrintRunReport(res, run_report == "json", std::cout);
    } else if (*diff) {
      return DiffFiles(diff_a, diff_b, tolerance, std::cout) ? 0 : 1;
    } else if (*plot) {
      if (!transfer && !response && !impulse) throw Error("plot needs one of --transfer, --response, --impulse");
      plot_args.kind = transfer ? PlotKind::Transfer : response ? PlotKind::Response : PlotKind::Impulse;
      plot_args.modules_dir = modules_dir;
      Plot(plot_args);
      std::cout << "wrote " << plot_args.file << "\n";
    } else if (*validate) {
      validate_options.fork = !no_fork;
      return Validate(validate_modules, validate_options, modules_dir);
    }
    return 0;
  } catch (const Error& e) {
    std::cerr << "tqhost: error: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "tqhost: error: " << e.what() << "\n";
  }
  return 2;
}

}  // namespace tqtool
