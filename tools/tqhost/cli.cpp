// The command line: commands, options, help texts with examples, and the one-line error rule.
#include "cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "batch.h"
#include "batch_run.h"
#include "diff.h"
#include "error.h"
#include "engine/patch_engine.h"
#include "module_search.h"
#include "modules.h"
#include "output_template.h"
#include "patch.h"
#include "plot.h"
#include "progress.h"
#include "render.h"
#include "report.h"
#include "text_format.h"
#include "command_line.h"
#include "validate.h"
#include "values.h"

namespace tqhostcli {

namespace {

// Printed after the top-level help, as DefineCommands sets it as the app's footer; the raw string
// opens with a newline so that a blank line separates it from the option list above it.
const char* const kMainFooter = R"(
Examples:
  tqhost list
  tqhost info mirrorclip
  tqhost render quicksum --in Input=voice.wav --in Input#1=sine:220 --out Output=mix.wav
  tqhost run patches/demo.json
  tqhost diff old.wav new.wav --tolerance -120dB
  tqhost plot velvetdrive --transfer -o curve.png
  tqhost validate --quick quicksum

Modules are given as a path to a library file, or by name, found in this order in
--modules DIR, the folders of $TQ_MODULE_PATH (a colon list), ../lib/tq-modules
beside this program (an installed copy) and ../modules (a build tree).)";

// The render footer is never shown as it stands: RenderFooter swaps the %PLACEHOLDERS% line for
// the placeholder table, so that mark has to stay in this text, spelled exactly so.
const char* const kRenderFooter = R"(
Sources (--in PIN=SOURCE):
  voice.wav, voice.wav:2       a sound file, or one channel of it (from 1); it streams
  -                            standard input, for one source; a FIFO is read the same way.
                               WAV, AIFF, Ogg, MP3 stream; FLAC, CAF, W64 are read once the
                               pipe closes; Ogg, MP3 and WAV of unknown length need --duration
  sine:440  saw:110  square:55 oscillators; add :AMPLITUDE:OFFSET (sine:440:0.25:0.1)
  noise  impulse               white noise, a single sample; also with :AMPLITUDE:OFFSET
  sweep:20:20000               an exponential sine sweep over the duration
  ramp:-1:1                    a straight line over the duration
  0.5  5V                      a constant (static); 1.0 is 10 V
Values (--set PIN=VALUE): a list entry by label or number (-6dB, Bypass, 2),
  a sample value (0.5) or volts (5V); pins by name (Input, Input#1 for the second) or index.
  A pin name holding '=' is written as it is: --set "Pre_Gain (U=10)=20V".
Times: seconds (1.5), milliseconds (20ms) or samples (4410smp).
Outputs (--out PIN=FILE): the extension picks the container (.wav .flac .ogg .aiff .caf .w64
  .mp3) and --format the sample type (float, 16, 24). A file is replaced only when complete (a
  link: the file it names); - (standard output, WAV), a FIFO or a device is written as a stream.
Channels: a file of N channels runs the module N times, once per channel (each set alike), and
  every output file gets N channels; voice.wav:2 runs it once. Inputs with several channels must
  have the same N; a one-channel input (a mono file, a generator) feeds every channel.
Rates: a file at another rate than the render's (--rate, else the first file's) is converted as
  it streams (libsoxr, very high quality), with a note on stderr.
Warnings (non-finite or clipped output, inputs that end early) go to stderr
  and into --report json; --strict makes any of them exit 1.
Batches: a glob (quoted: tqhost expands it) or a folder given to --in, or --batch PIN=FILE
  repeated, renders one file per run, --jobs at a time; one input pin takes the batch. Each
  --out then holds a placeholder that differs from file to file (without --out: outputs go to
  <name>-<module>-<pin>.wav); a name written twice or over an input is refused before anything
  runs. A failed file is named and the others go on; a table closes the batch (exit 1 if any
  file failed), --report json gives one document covering every file. Placeholders:
%PLACEHOLDERS%

Examples:
  tqhost render mirrorclip --in Input=sine:110 --set Mode=0dB --set Gain=20V --duration 1
  tqhost render mirrorclip --in Input=voice.wav --at 1.5 Mode=-6dB --out Output=fold.wav --format 24
  tqhost render quicksum --in 0=noise --ramp Input#1=0..5V@0.5-1.5 --block random:1-512
  tqhost render stillecho --in Audio_In=impulse --tail 2 --report json
  tqhost render bendshaper --in Signal_In=saw:55 --set "Pre_Gain (U=10)=20V" --quiet
  tqhost render tonebiquad --in Signal=- --set Type=PhatPass --out Output=- < voice.wav > filtered.wav
  tqhost render tonebiquad --in 'Signal=takes/*.wav' --set Type=LowPass --out 'Output=out/{name}.wav' --quiet
  tqhost render mirrorclip --batch Input=a.wav --batch Input=b.wav --out 'Output={name}-fold.{ext}' -j 2 --report json
  tqhost render velvetdrive --in "Signal In=stereo.wav" --out "Signal Out=drive.wav"
  tqhost render tonebiquad --in Signal=voice.wav --rate 96000 --out Output=hi.wav --quiet)";

// Shown under `tqhost run --help`; it describes the patch file that LoadPatch reads in RunCommand.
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
An input with several connections receives their sum (one connection written twice is warned
about: it counts twice). A key is written once in its object, and a pin is set once (not by name
and again by index). Paths are relative to the current folder.
A source of N channels (a stereo file; "voice.wav:2" is one channel) runs every instance it feeds,
directly or through other instances, N times: "fold" becomes fold:1 .. fold:N, each set as written
and fed its channel, while a one-channel source or instance feeds them all. An output endpoint of
such an instance or source gives its file N channels, in order. An instance fed two different
counts is refused. A file at another rate than the patch's is converted, with a note on stderr.
A connection may close a loop (feedback): it then carries its signal one block late (--block
sets how tight the loop is), starting silent; the report names the connections that do.
Instances that do not depend on each other run side by side on every core (--threads 1: one
thread); the output is the same, bit for bit, whatever the count.

Examples:
  tqhost run patches/demo.json
  tqhost run my.json --report json
  tqhost run patches/echo-loop.json --block 256 --threads 2)";

// The closing sentence about more than six curves restates kMaxCurvesPerPanel from chart.h, so the
// two have to change together.
const char* const kPlotFooter = R"(
Examples:
  tqhost plot bendshaper --transfer --each "Warp Mode" -o warp.png
  tqhost plot mirrorclip --transfer --each Gain=14V,20V,30V --amplitude 5V -o fold.svg
  tqhost plot tonebiquad --response --set Type=LowPass -o lowpass.png
  tqhost plot stillecho --impulse --length 1s -o echo.png
  tqhost plot overtonestep --impulse --each harmonic --length 10ms -o offsets.png
  tqhost plot mirrorclip --transfer --each Mode --set Gain=1.5 -o modes.png --data modes.csv
  tqhost plot tonebiquad --response --set Type=LowPass -o lowpass.png --data - | tail -n 3
--data writes the measured numbers: a header row (the x axis, then each curve named as in the
legend) and one row per point, in the units of the picture (V, Hz, ms, dB).
A chart of more than six curves is drawn as small multiples: one panel per curve, on shared axes.)";

// The exit statuses listed here are those that Validate passes back from tqvalidate::Validate; a
// thrown error becomes 2 in RunCli.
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

// The render help's footer, with the placeholder table filled in.
std::string RenderFooter() {
  // Copies the footer into a std::string so that replace can edit it; the constant itself stays
  // unchanged.
  std::string text = kRenderFooter;
  const std::string mark = "%PLACEHOLDERS%";
  // find locates the first "%PLACEHOLDERS%", and replace swaps its 14 characters for
  // kPlaceholderHelp, leaving the text before and after the mark as it was.
  return text.replace(text.find(mark), mark.size(), kPlaceholderHelp);
}

// isatty returns 1 only for a terminal, so a redirected or piped stderr turns off the progress
// line here and in batch runs.
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// Notes go out before warnings, and both go to stderr, so that standard output stays free for a
// sound stream or a report.
void PrintWarnings(const PatchEngine& g) {
  for (const std::string& n : g.notes()) std::cerr << "tqhost: note: " << n << "\n";
  for (const std::string& w : g.warnings()) std::cerr << "tqhost: warning: " << w << "\n";
}

// A sample rate tqhost runs at. CLI::Range compares, so NaN would pass it.
CLI::Validator RateRange() {
  // A CLI11 validator accepts a value when it returns an empty string and shows any other string
  // as the error; the second argument is the description that help shows.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double rate = 0.0;
        // Both the parse and the span test must pass: "abc" fails ParseNumber, and a number
        // outside kLowestRate..kHighestRate fails InRateSpan; either way the message below names
        // the range.
        if (ParseNumber(text, &rate) && InRateSpan(rate)) return "";
        return "rate " + text + " is not a sample rate from " + FormatNumber(kLowestRate) + " to " +
               FormatNumber(kHighestRate) + " Hz";
      },
      "RATE in [" + FormatNumber(kLowestRate) + " - " + FormatNumber(kHighestRate) + "]");
}

// Render and plot share these four options and bind them into the same RenderArgs fields, so a
// change here changes both commands.
void AddRenderOptions(CLI::App* cmd, RenderArgs& r) {
  cmd->add_option("--in", r.inputs, "Feed an input: PIN=SOURCE, e.g. Input=voice.wav, Input#1=sine:440, Gain=5V");
  cmd->add_option("--set", r.settings, "Set an input: PIN=VALUE, e.g. Mode=-6dB, Mode=1, Gain=20V");
  cmd->add_option("--rate", r.rate, "Sample rate in Hz, a whole number (default: the first input file's, else 44100); other files are converted")
      ->check(RateRange());
  // default_str only sets the default shown in help; r.block keeps whatever value it already held
  // when --block is absent.
  cmd->add_option("--block", r.block, "Block size 1-8192, or random:MIN-MAX (fixed seed), e.g. random:1-512")
      ->default_str("64");
}

// Joins the names of every subcommand, in the order DefineCommands added them, with ", " between;
// the first name has no separator before it, which gives "list, info, render, run, diff, plot,
// validate".
std::string CommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
  return names;
}

// The validator resolves a bare name in $TQ_MODULE_PATH (in its child
// processes too), so a module found by name in the search path goes to it by
// name, with that path set there, and any other module as a path.
std::string ValidatorArgument(const std::string& given, const std::string& dirs) {
  // Resolves the name or path to a file in the usual order, and ModuleFileName gives the file name
  // that a lowercased bare name would have.
  const std::string path = FindModule(given, dirs);
  const std::string file = tqhostlib::ModuleFileName(Lower(given));
  // A bare name (no '/') whose found path ends in "/" plus that file name was found by name, so
  // the validator is given the lowercased name to find again. The size test makes sure there is a
  // character left for the slash, so the compare offset never goes below zero.
  if (given.find('/') == std::string::npos && path.size() > file.size() &&
      path.compare(path.size() - file.size() - 1, std::string::npos, "/" + file) == 0) {
    return Lower(given);
  }
  // Any other result goes to the validator as a path; a path without a '/' gets "./" in front so
  // that it cannot be read as a bare name to search for.
  return path.find('/') == std::string::npos ? "./" + path : path;
}

// Every argument is resolved first, and the module path variable is then set to modules_dir with
// overwrite on, so that the validator and the child processes it starts search the same folders
// that were used here.
int Validate(const tqvalidate::ValidateCommandLine& line, const std::string& modules_dir) {
  std::vector<std::string> arguments;
  for (const std::string& m : line.modules) arguments.push_back(ValidatorArgument(m, modules_dir));
  ::setenv(tqvalidate::kModulePathVariable, modules_dir.c_str(), 1);
  return tqvalidate::Validate(arguments, line.Resolved(), std::cout);
}

// Every command and the arguments its parse fills.
struct Commands {
  std::string modules_option;
  CLI::App* list = nullptr;
  std::string list_dir;
  bool list_json = false;
  CLI::App* info = nullptr;
  std::string info_module;
  bool info_json = false;
  CLI::App* render = nullptr;
  RenderArgs render_args;
  // Stays "text" unless --report is given; the IsMember check allows only "text" or "json".
  std::string render_report = "text";
  bool render_strict = false;
  bool render_quiet = false;
  // Overwritten with the core count in AddRenderCommand, before the option is added.
  unsigned render_jobs = 1;
  CLI::App* run = nullptr;
  std::string patch_file;
  std::string run_report = "text";
  bool run_strict = false;
  bool run_quiet = false;
  // 0 asks for every core, 1 for the calling thread alone; CLI11 checks the range 0..1024.
  int run_threads = 0;
  // Empty means the patch's own block size is used; RunCommand overrides it only when something is
  // given.
  std::string run_block;
  CLI::App* diff = nullptr;
  std::string diff_a, diff_b, tolerance;
  bool diff_json = false;
  CLI::App* plot = nullptr;
  PlotArgs plot_args;
  bool transfer = false, response = false, impulse = false;
  CLI::App* validate = nullptr;
  tqvalidate::ValidateCommandLine validate_line;
};

void AddListCommand(CLI::App& app, Commands& c) {
  c.list = app.add_subcommand("list", "List the modules found: file, name, id, frame version or single-entry");
  c.list->add_option("DIR", c.list_dir, "Folder to look in (default: the modules folder)");
  c.list->add_flag("--json", c.list_json, "Print the list as JSON: [{file, name, id, form, folder}]");
  c.list->footer("\nExamples:\n  tqhost list\n  tqhost list build/linux-x64/modules\n  tqhost list --json");
}

void AddInfoCommand(CLI::App& app, Commands& c) {
  c.info = app.add_subcommand("info", "Describe a module and its pins");
  // required() makes CLI11 refuse `tqhost info` without a module, before RunCommand runs.
  c.info->add_option("MODULE", c.info_module, "Module name or library path")->required();
  c.info->add_flag("--json", c.info_json,
                   "Print the description as JSON; a pin's \"default_setting\" is its default as --set takes it");
  c.info->footer("\nExamples:\n  tqhost info quicksum\n  tqhost info build/linux-x64/modules/mirrorclip.so --json");
}

void AddRenderCommand(CLI::App& app, Commands& c) {
  CLI::App* render = c.render = app.add_subcommand("render", "Render sound through one module");
  RenderArgs& r = c.render_args;
  render->add_option("MODULE", r.module, "Module name or library path")->required();
  AddRenderOptions(render, r);
  // Each --at takes two tokens, the time and then PIN=VALUE; TakeAll keeps the tokens of every
  // repetition, not only those of the last.
  render->add_option("--at", r.at, "Change a setting at an exact time: TIME PIN=VALUE, e.g. --at 1.5 Mode=0dB")
      ->expected(2)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  render->add_option("--ramp", r.ramps, "Ramp a constant input: PIN=FROM..TO@T0-T1, e.g. Gain=14V..38V@0-2");
  render->add_option("--out", r.outputs,
                     "Write an output: PIN=FILE, e.g. Output=out.wav (default: every output to "
                     "<module>-<pin>.wav, or .flac with --format flac); in a batch a template, e.g. "
                     "'Output=out/{name}.wav'");
  render->add_option("--format", r.format, "Sample format: float (default), 16, 24 or flac");
  render->add_option("--duration", r.duration, "Length, e.g. 3, 250ms, 44100smp (default: longest file, else 2 s)");
  render->add_option("--tail", r.tail, "Extra time after the inputs end, e.g. 2");
  // Because of the membership check, RunCommand needs only to compare this value with "json".
  render->add_option("--report", c.render_report, "Report as text or json")->check(CLI::IsMember({"text", "json"}));
  render->add_flag("--strict", c.render_strict, "Exit 1 when the run gives any warning");
  render->add_flag("--quiet,-q", c.render_quiet,
                   "Print only errors, and the report if --report asks for one: no warnings or progress");
  render->add_option("--batch", r.batch,
                     "Render once per file: PIN=FILE, a glob or a folder, e.g. 'Input=takes/*.wav'; repeat for more");
  // hardware_concurrency may return 0 when the count is unknown, and max keeps at least one job.
  // Set before add_option, this value is the default that -j replaces.
  c.render_jobs = std::max(1u, std::thread::hardware_concurrency());
  render->add_option("--jobs,-j", c.render_jobs, "Files of a batch rendered at once (default: one per core)")
      ->check(CLI::Range(1u, 256u))
      ->default_str("cores");
  // The footer is built once, here, with the placeholder table filled in.
  render->footer(RenderFooter());
}

void AddRunCommand(CLI::App& app, Commands& c) {
  c.run = app.add_subcommand("run", "Run a patch of sources, module instances and connections");
  c.run->add_option("PATCH", c.patch_file, "Patch file (JSON)")->required();
  c.run->add_option("--report", c.run_report, "Report as text or json")->check(CLI::IsMember({"text", "json"}));
  c.run->add_flag("--strict", c.run_strict, "Exit 1 when the run gives any warning");
  c.run->add_flag("--quiet,-q", c.run_quiet,
                  "Print only errors, and the report if --report asks for one: no warnings or progress");
  c.run->add_option("--threads", c.run_threads,
                    "Threads for instances that do not depend on each other (0: every core, 1: this thread alone); "
                    "the output is the same for every count")
      ->check(CLI::Range(0, 1024))
      ->default_str("0");
  // Only stored here; RunCommand copies it into the patch and names "--block" as where the value
  // came from.
  c.run->add_option("--block", c.run_block,
                    "Block size 1-8192, or random:MIN-MAX, instead of the patch's; a loop's delay is one block");
  c.run->footer(kRunFooter);
}

void AddDiffCommand(CLI::App& app, Commands& c) {
  c.diff = app.add_subcommand("diff", "Null-test two sound files");
  c.diff->add_option("A", c.diff_a, "First file")->required();
  c.diff->add_option("B", c.diff_b, "Second file")->required();
  c.diff->add_option("--tolerance", c.tolerance,
                     "Largest allowed peak difference: -90dB or 1e-6 (default: bit-identical)");
  c.diff->add_flag("--json", c.diff_json,
                   "Print JSON: identical, frames, channels, peak_db, rms_db (numbers, or null), non_finite_differences, "
                   "first_difference, within_tolerance");
  c.diff->footer("\nExit status: 0 within the tolerance, 1 outside it, 2 on an error.\n\nExamples:\n"
                 "  tqhost diff reference.wav new.wav\n  tqhost diff a.wav b.wav --tolerance -120dB\n"
                 "  tqhost diff a.wav b.wav --json");
}

void AddPlotCommand(CLI::App& app, Commands& c) {
  CLI::App* plot = c.plot = app.add_subcommand("plot", "Draw a curve measured through a module (PNG or SVG)");
  PlotArgs& p = c.plot_args;
  plot->add_option("MODULE", p.render.module, "Module name or library path")->required();
  // The three flags pick what kind of measurement is drawn.
  auto* t = plot->add_flag("--transfer", c.transfer, "Output against a slow input ramp from -A to +A");
  auto* r = plot->add_flag("--response", c.response, "Magnitude in dB over frequency, from the impulse response");
  auto* i = plot->add_flag("--impulse", c.impulse,
                           "The impulse response over time (a module without audio inputs: its output over time)");
  // These excludes make the three flags mutually exclusive, so at most one is set after parsing;
  // RunPlot refuses the case where none is set.
  t->excludes(r)->excludes(i);
  r->excludes(i);
  plot->add_option("-o,--output-file", p.file, "Picture to write: FILE.png or FILE.svg")->required();
  plot->add_option("--data", p.data_file,
                   "Also write the curves as CSV: FILE.csv, or - for standard output (x, then one column per curve)");
  // Plot binds --in, --set, --rate and --block into p.render, the same RenderArgs structure that
  // render fills.
  AddRenderOptions(plot, p.render);
  plot->add_option("--input", p.in_pin, "Input driven by the measurement (default: the first audio input)");
  plot->add_option("--output", p.out_pin, "Output measured (default: the first audio output)");
  plot->add_option("--each", p.each, "One curve per value: a list pin (every entry) or PIN=v1,v2, e.g. Mode");
  plot->add_option("--amplitude", p.amplitude, "Ramp span or impulse height: 1 or 10V (default 1)");
  plot->add_option("--length", p.length, "Measured time (default: 1 s ramp, 65536smp response, 100ms impulse)");
  plot->footer(kPlotFooter);
}

void AddValidateCommand(CLI::App& app, Commands& c) {
  c.validate = app.add_subcommand("validate", "Check modules as a demanding host would, each group in a child process");
  tqvalidate::AddValidateArguments(c.validate, &c.validate_line);
  c.validate->footer(kValidateFooter);
}

// The order in which commands are added fixes their order in help and in CommandNames.
// require_subcommand(1) asks CLI11 for exactly one command.
void DefineCommands(CLI::App& app, Commands& c) {
  app.footer(kMainFooter);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("tqhost ") + TQ_VERSION, "Print the version and exit");
  app.add_option("--modules", c.modules_option,
                 "Folder of module libraries searched first (or a colon list), e.g. --modules build/linux-x64/modules");
  AddListCommand(app, c);
  AddInfoCommand(app, c);
  AddRenderCommand(app, c);
  AddRunCommand(app, c);
  AddDiffCommand(app, c);
  AddPlotCommand(app, c);
  AddValidateCommand(app, c);
}

// Parses the command line. Answers -1 when a command is to run, else the
// exit status after help, or after an error reported as one line.
int Parse(CLI::App& app, int argc, char** argv) {
  // Any first argument that does not start with '-' is taken as the command and checked by name.
  // For example, `tqhost lst` prints `unknown command "lst"; commands: list, info, ...` on one
  // line and exits 2. A first argument such as --modules skips this check and is left to CLI11.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == argv[1];
    if (!known) {
      std::cerr << "tqhost: error: unknown command \"" << argv[1] << "\"; commands: " << CommandNames(app)
                << " (see tqhost --help)\n";
      return 2;
    }
  }
  // In CLI11 the help and version requests are themselves exceptions derived from ParseError, so
  // they have to be caught before the general ParseError below.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // app.exit prints the help or version text and returns its status, which is nonnegative and so
    // ends the program without running a command.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // CLI11 messages may span several lines, so each newline is turned into a space to keep every
    // error on one stderr line.
    std::string what = e.what();
    for (char& ch : what) {
      if (ch == '\n') ch = ' ';
    }
    std::cerr << "tqhost: error: " << what << " (see tqhost --help)\n";
    return 2;
  }
  // -1 cannot be an exit status, so it tells RunCli that the parse succeeded and a command should
  // run.
  return -1;
}

using PrintReport = void (*)(const RunResult&, bool json, std::ostream&);

// How a render or a patch reports: text or JSON, and whether a warning fails the run.
struct ReportChoice {
  // PrintRenderReport for render and PrintRunReport for run; RunGraph calls it at most once.
  PrintReport print;
  bool json = false;
  bool asked = false;   // --report was given
  bool strict = false;  // --strict: any warning exits 1
  bool quiet = false;   // --quiet: errors only, and the report when asked
};

// Runs a render or a patch and prints its warnings, violations and report;
// answers the exit status.
int RunGraph(const PatchSpec& patch, const std::string& modules_dir, const ReportChoice& report,
             const EngineOptions& options = {}) {
  // The engine is built before the run, and its notes and warnings are printed before any progress
  // starts.
  PatchEngine g(patch, modules_dir, options);
  if (!report.quiet) PrintWarnings(g);
  // The progress line needs both a terminal and a run that is not quiet, so that piped stderr gets
  // no carriage-return updates.
  const bool show_progress = !report.quiet && StderrIsTerminal();
  ProgressLine progress(show_progress, g.rate(), g.total_samples());
  RunOptions o;
  // The lambda holds a reference to progress, which lives until after Run returns; the second
  // argument of the callback is ignored.
  if (show_progress) o.progress = [&progress](int64_t done, int64_t) { progress.Update(done); };
  const RunResult res = g.Run(o);
  // Finish is called even when no progress was shown, which keeps the cleanup free of any
  // condition.
  progress.Finish();
  if (!report.quiet) {
    PrintViolations(res, std::cerr);
    PrintHazards(res, std::cerr);
  }
  // When standard output carries the sound, the report is printed only when
  // asked for, and then on stderr. A report asked for is the command's
  // output, so --quiet keeps it.
  const bool print_report = report.asked || (!report.quiet && !g.writes_stdout());
  // When stdout carries the sound, the report goes to stderr so that it cannot mix into the audio
  // stream.
  if (print_report) report.print(res, report.json, g.writes_stdout() ? std::cerr : std::cout);
  // Strict fails on run hazards or on engine warnings. The message depends on quiet because, in a
  // quiet run, no warnings were printed above it.
  if (report.strict && (!res.hazards.empty() || !g.warnings().empty())) {
    std::cerr << "tqhost: error: " << (report.quiet ? "the run gave warnings" : "warnings above")
              << ", and --strict was given\n";
    return 1;
  }
  return 0;
}

int RunPlot(Commands& c, const std::string& modules_dir) {
  // Thrown as Error, so RunCli prints it as one line and exits 2.
  if (!c.transfer && !c.response && !c.impulse) throw Error("plot needs one of --transfer, --response, --impulse");
  PlotArgs& p = c.plot_args;
  // The excludes set on the flags leave at most one true, so this chain picks it: --transfer, else
  // --response, else --impulse.
  p.kind = c.transfer ? PlotKind::Transfer : c.response ? PlotKind::Response : PlotKind::Impulse;
  p.modules_dir = modules_dir;
  Plot(p);
  // When standard output carries the table, it carries nothing else.
  if (p.data_file == "-") return 0;
  std::cout << "wrote " << p.file << "\n";
  if (!p.data_file.empty()) std::cout << "wrote " << p.data_file << "\n";
  return 0;
}

// Runs the parsed command; answers the exit status.
int RunCommand(Commands& c) {
  // The module folder is resolved once, for every command, before the branch below picks one.
  const std::string modules_dir = ModulesDir(c.modules_option);
  // Each test uses the App pointer's truth after parsing, and only one command can be set.
  if (*c.list) {
    ListModules(c.list_dir.empty() ? modules_dir : c.list_dir, c.list_json, std::cout, std::cerr);
  } else if (*c.info) {
    DescribeModule(FindModule(c.info_module, modules_dir), c.info_json, std::cout);
  } else if (*c.render && IsBatch(c.render_args)) {
    // Passes the job count, the JSON choice, quiet, strict, whether stderr is a terminal and
    // whether --report was given explicitly; RunBatch returns the exit status.
    return RunBatch(PlanBatch(c.render_args, modules_dir), modules_dir,
                    {c.render_jobs, c.render_report == "json", c.render_quiet, c.render_strict, StderrIsTerminal(),
                     c.render->count("--report") > 0},
                    std::cout, std::cerr);
  } else if (*c.render) {
    // Runs before the patch is built from the arguments, so its refusal comes before anything
    // renders.
    RefusePlaceholdersOutsideBatch(c.render_args);
    // These braced values fill ReportChoice in its field order (print, json, asked, strict,
    // quiet), so reordering those fields would silently mix up the flags.
    return RunGraph(RenderPatch(c.render_args, modules_dir), modules_dir,
                    {PrintRenderReport, c.render_report == "json", c.render->count("--report") > 0, c.render_strict,
                     c.render_quiet});
  } else if (*c.run) {
    PatchSpec patch = LoadPatch(c.patch_file);
    // An explicit --block replaces the patch's block, and block_place records "--block" as the
    // place the value came from.
    if (!c.run_block.empty()) {
      patch.block = c.run_block;
      patch.block_place = "--block";
    }
    EngineOptions options;
    options.threads = c.run_threads;
    return RunGraph(patch, modules_dir,
                    {PrintRunReport, c.run_report == "json", c.run->count("--report") > 0, c.run_strict,
                     c.run_quiet},
                    options);
  } else if (*c.diff) {
    // DiffFiles returns whether the difference is within tolerance, mapped to 0 or 1; its errors
    // become 2 in RunCli, as the diff footer states.
    return DiffFiles(c.diff_a, c.diff_b, c.tolerance, c.diff_json, std::cout) ? 0 : 1;
  } else if (*c.plot) {
    return RunPlot(c, modules_dir);
  } else if (*c.validate) {
    return Validate(c.validate_line, modules_dir);
  }
  return 0;
}

}  // namespace

int RunCli(int argc, char** argv) {
  // The app and Commands are both locals of this call, so the references bound during
  // DefineCommands stay valid for the whole parse and run.
  CLI::App app{"tqhost: render sound, patches and plots through TQ module libraries, and validate them", "tqhost"};
  Commands commands;
  DefineCommands(app, commands);
  try {
    // A nonnegative value means help, version or a parse error already decided the exit status.
    const int stop = Parse(app, argc, argv);
    if (stop >= 0) return stop;
    return RunCommand(commands);
  } catch (const Error& e) {
    std::cerr << "tqhost: error: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "tqhost: error: " << e.what() << "\n";
  }
  return 2;
}

}  // namespace tqhostcli
