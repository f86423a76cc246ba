// Batches of `tqhost render`: expanding globs, folders and lists into one render per file, and naming their outputs.
#include "batch.h"

#include <dirent.h>
#include <glob.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "engine/patch_engine.h"
#include "error.h"
#include "modules.h"
#include "output_target.h"
#include "output_template.h"
#include "pins.h"
#include "sources.h"
#include "text_format.h"
#include "values.h"
#include "wavio.h"

namespace tqhostcli {

namespace {

// Extensions of the sound files a folder contributes to a batch.
const char* const kSoundExtensions[] = {".wav", ".flac", ".ogg", ".oga", ".opus", ".aiff", ".aif", ".aifc",
                                        ".caf", ".w64", ".rf64", ".mp3", ".au", ".snd"};

bool IsGlob(const std::string& text) {
  return text.find_first_of("*?[") != std::string::npos && !FileExists(text);
}

bool IsSoundFileName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = Lower(name.substr(dot));
  return std::any_of(std::begin(kSoundExtensions), std::end(kSoundExtensions),
                     [&](const char* e) { return ext == e; });
}

// A source split into the part that names files and a ":N" channel suffix ("" when none).
struct PathAndChannel {
  std::string path, channel;
};

PathAndChannel SplitChannel(const std::string& text) {
  const size_t colon = text.rfind(':');
  double n = 0.0;
  if (colon == std::string::npos || FileExists(text) || !ParseNumber(text.substr(colon + 1), &n)) return {text, ""};
  return {text.substr(0, colon), text.substr(colon)};
}

// The files a glob matches; folders it matches are left out (marked by GLOB_MARK).
std::vector<std::string> GlobFiles(const std::string& pattern, const std::string& place) {
  glob_t g{};
  const int rc = ::glob(pattern.c_str(), GLOB_NOSORT | GLOB_MARK, nullptr, &g);
  std::vector<std::string> files;
  for (size_t i = 0; rc == 0 && i < g.gl_pathc; ++i) {
    const std::string path = g.gl_pathv[i];
    if (path.back() != '/') files.push_back(path);
  }
  ::globfree(&g);
  if (rc == GLOB_NOMATCH || (rc == 0 && files.empty())) throw Error(place + ": no file matches " + pattern);
  if (rc != 0) throw Error(place + ": cannot read the folders of " + pattern);
  return files;
}

std::vector<std::string> FolderFiles(const std::string& folder, const std::string& place) {
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> files;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) throw Error(place + ": cannot read the folder " + folder);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name[0] != '.' && IsSoundFileName(name) && FileExists(prefix + name)) files.push_back(prefix + name);
  }
  ::closedir(d);
  if (files.empty()) throw Error(place + ": the folder " + folder + " holds no sound files (.wav, .flac, .ogg...)");
  return files;
}

// The pin and the source of every batch entry, in the order given.
struct BatchEntry {
  std::string pin, source, place;
  size_t input = 0;   // index into the --in list, or SIZE_MAX for a --batch
};

std::vector<BatchEntry> BatchEntries(const RenderArgs& args, AssignmentSplitter& splitter) {
  std::vector<BatchEntry> entries;
  for (size_t i = 0; i < args.inputs.size(); ++i) {
    const auto kv = splitter.Split(args.inputs[i], "--in", "SOURCE (voice.wav, sine:440, 0.5)");
    if (IsBatchSource(kv.second)) entries.push_back({kv.first, kv.second, "--in " + args.inputs[i], i});
  }
  for (const std::string& b : args.batch) {
    const auto kv = splitter.Split(b, "--batch", "FILE, GLOB or FOLDER (in/*.wav)");
    entries.push_back({kv.first, kv.second, "--batch " + b, SIZE_MAX});
  }
  for (const BatchEntry& e : entries) {
    if (e.pin != entries.front().pin) {
      throw Error(e.place + ": only one input pin may take a batch (" + entries.front().pin + " and " + e.pin + ")");
    }
    if (e.source == "-") throw Error(e.place + ": standard input cannot be part of a batch");
    if (IsGeneratorOrConstant(e.source)) throw Error(e.place + ": a batch takes sound files, a glob or a folder");
  }
  return entries;
}

// The --in entries every render shares, and the files among them ("Pin=side.wav")
// by PathKey, each with its --in.
struct SharedInputs {
  std::vector<std::string> entries;
  std::map<std::string, std::string> files;
};

// Two names for one file (out/./a.wav, out/a.wav, a link) give the same key.
std::string PathKey(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  return ec ? path : p.string();
}

// The shared inputs; standard input and FIFOs are read once, so they cannot
// feed a batch.
SharedInputs SharedInputsOf(const RenderArgs& args, const std::vector<BatchEntry>& entries,
                            AssignmentSplitter& splitter) {
  SharedInputs shared;
  for (size_t i = 0; i < args.inputs.size(); ++i) {
    const bool batch = std::any_of(entries.begin(), entries.end(), [&](const BatchEntry& e) { return e.input == i; });
    if (batch) continue;
    const std::string source = splitter.Split(args.inputs[i], "--in", "SOURCE").second;
    if (IsStreamInput(SplitChannel(source).path)) {
      throw Error("--in " + args.inputs[i] + ": a stream is read once, so it cannot feed every file of a batch");
    }
    shared.entries.push_back(args.inputs[i]);
    if (!IsGeneratorOrConstant(source)) shared.files.emplace(PathKey(SplitChannel(source).path), args.inputs[i]);
  }
  return shared;
}

// One render's arguments: the shared inputs with the batch pin fed from
// `file` (first, so that it is the patch's first source), and its outputs.
RenderArgs JobArgs(const RenderArgs& args, const std::vector<std::string>& shared, const std::string& pin,
                   const std::string& file, const std::vector<std::string>& outputs) {
  RenderArgs job = args;
  job.batch.clear();
  job.inputs = shared;
  job.inputs.insert(job.inputs.begin(), pin + "=" + file);
  job.outputs = outputs;
  return job;
}

// Throws when two renders write one file or a render writes over an input:
// its own file, another file of the batch, or a file every render reads.
void CheckDistinctOutputs(const std::vector<BatchJob>& jobs, const std::map<std::string, std::string>& shared,
                          const std::string& hint) {
  std::map<std::string, const BatchJob*> inputs, written;
  for (const BatchJob& j : jobs) inputs[PathKey(SplitChannel(j.input).path)] = &j;
  for (const BatchJob& j : jobs) {
    for (const std::string& out : j.outputs) {
      const std::string key = PathKey(out);
      const auto common = shared.find(key);
      if (common != shared.end()) {
        throw Error(out + " would replace the input of every render (--in " + common->second +
                    "); write the outputs to another folder or under another name");
      }
      const auto in = inputs.find(key);
      if (in != inputs.end() && in->second != &j) {
        // The name this batch gives one file's output is another file of the
        // batch: most likely the output of an earlier run, matched again.
        throw Error(out + ", written from " + j.input + ", would replace the input " + in->second->input +
                    ": the batch's files include what it writes, as when a glob matches the outputs of an earlier "
                    "run; write the outputs to another folder, or narrow the glob");
      }
      if (in != inputs.end()) throw Error(out + " would replace the input " + in->second->input + "; " + hint);
      const auto seen = written.emplace(key, &j);
      if (!seen.second) {
        throw Error(seen.first->second->input + " and " + j.input + " would both write " + out + "; " + hint);
      }
    }
  }
}

TemplateFields FieldsOf(const std::vector<BatchJob>& jobs, size_t i, const std::string& module,
                        const std::string& pin) {
  return {SplitChannel(jobs[i].input).path, static_cast<int>(i + 1), static_cast<int>(jobs.size()), module, pin};
}

// The --out arguments of every render, from the templates ("Output=out/take1.wav");
// fills each job's list of outputs and checks their folders exist.
std::vector<std::vector<std::string>> OutputArgs(std::vector<BatchJob>& jobs, const RenderArgs& args,
                                                 AssignmentSplitter& splitter) {
  const std::string module = InstanceNameFor(args.module);
  std::vector<std::vector<std::string>> outs(jobs.size());
  for (const std::string& o : args.outputs) {
    const auto kv = splitter.Split(o, "--out", "FILE");
    const std::string place = "--out " + o;
    if (!VariesPerFile(kv.second, place)) {
      throw Error(place + ": in a batch every file needs its own output; put {name} or {index} in it, e.g. " +
                  kv.first + "=out/{name}.wav");
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
      const std::string file = ExpandTemplate(kv.second, FieldsOf(jobs, i, module, FileSafe(kv.first)), place);
      try {
        ResolveOutput(file);
      } catch (const Error& err) {
        throw Error(place + ": " + err.what());
      }
      outs[i].push_back(kv.first + "=" + file);
      jobs[i].outputs.push_back(file);
    }
  }
  return outs;
}

// Without --out, each render writes every output pin to "<name>-<module>-<pin>.wav"
// in the current folder, as the engine names them from the prefix.
void NameDefaultOutputs(std::vector<BatchJob>& jobs, const RenderArgs& args, const std::string& modules_dir) {
  const std::string module = InstanceNameFor(args.module);
  const std::unique_ptr<tqhostlib::Library> library = LoadModule(FindModule(args.module, modules_dir));
  const std::unique_ptr<tqhostlib::Instance> probe = OpenInstance(*library, tqhostlib::InstanceConfig{});
  const std::string extension = DefaultExtension(ParseFormat(args.format));
  for (size_t i = 0; i < jobs.size(); ++i) {
    BatchJob& j = jobs[i];
    j.patch.all_outputs_prefix = ExpandTemplate("{name}-{module}-", FieldsOf(jobs, i, module, ""), "--in");
    for (int32_t pin = 0; pin < probe->pin_count(); ++pin) {
      if (!probe->pin(pin).is_audio() || !probe->pin(pin).is_output()) continue;
      j.outputs.push_back(j.patch.all_outputs_prefix + FileSafe(PinLabel(*probe, pin)) + extension);
    }
  }
}

// Plans the first render with its file replaced by a constant, so that a
// pin, value or format every render would trip over is refused once, before
// any runs; nothing is written while planning.
void CheckSharedArguments(const BatchJob& first, const std::string& modules_dir) {
  PatchSpec probe = first.patch;
  probe.sources.front().text = "0";
  const PatchEngine engine(probe, modules_dir);
}

}  // namespace

bool IsBatchSource(const std::string& text) {
  if (IsGeneratorOrConstant(text)) return false;
  const std::string path = SplitChannel(text).path;
  return IsGlob(path) || IsFolder(path);
}

bool IsBatch(const RenderArgs& args) {
  if (!args.batch.empty()) return true;
  return std::any_of(args.inputs.begin(), args.inputs.end(), [](const std::string& in) {
    const size_t eq = in.rfind('=');
    return eq != std::string::npos && IsBatchSource(in.substr(eq + 1));
  });
}

std::vector<std::string> ExpandBatchSource(const std::string& text, const std::string& place) {
  const PathAndChannel pc = SplitChannel(text);
  std::vector<std::string> files = IsFolder(pc.path) ? FolderFiles(pc.path, place)
                                   : IsGlob(pc.path) ? GlobFiles(pc.path, place)
                                                     : std::vector<std::string>{pc.path};
  std::sort(files.begin(), files.end());
  for (std::string& f : files) f += pc.channel;
  return files;
}

void RefusePlaceholdersOutsideBatch(const RenderArgs& args) {
  for (const std::string& o : args.outputs) {
    for (const char* field : {"{name}", "{ext}", "{dir}", "{index}", "{module}", "{pin}"}) {
      if (o.find(field) == std::string::npos) continue;
      throw Error("--out " + o + ": " + field + " is filled in only in a batch; give the input as --batch PIN=FILE");
    }
  }
}

std::vector<BatchJob> PlanBatch(const RenderArgs& args, const std::string& modules_dir) {
  AssignmentSplitter splitter(args.module, modules_dir);
  const std::vector<BatchEntry> entries = BatchEntries(args, splitter);
  const SharedInputs shared = SharedInputsOf(args, entries, splitter);
  std::vector<BatchJob> jobs;
  for (const BatchEntry& e : entries) {
    for (const std::string& file : ExpandBatchSource(e.source, e.place)) jobs.push_back({file, {}, {}});
  }
  const std::vector<std::vector<std::string>> outs =
      args.outputs.empty() ? std::vector<std::vector<std::string>>(jobs.size()) : OutputArgs(jobs, args, splitter);
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].patch = RenderPatch(JobArgs(args, shared.entries, entries.front().pin, jobs[i].input, outs[i]), modules_dir);
  }
  CheckSharedArguments(jobs.front(), modules_dir);
  if (args.outputs.empty()) NameDefaultOutputs(jobs, args, modules_dir);
  CheckDistinctOutputs(jobs, shared.files,
                       args.outputs.empty() ? "give --out with {dir} or {index} in the name"
                                            : "add {dir} or {index} to the --out name");
  return jobs;
}

}  // namespace tqhostcli
