// Batches of `tqhost render`: one input pin fed from many files, one render per file, outputs named by templates.
#pragma once

#include <string>
#include <vector>

#include "patch.h"
#include "render.h"

namespace tqhostcli {

// One render of a batch: the patch for one input file, with its outputs named.
struct BatchJob {
  std::string input;                 // the file as found ("in/take1.wav"), for messages and tables
  PatchSpec patch;                   // the render of that file alone
  std::vector<std::string> outputs;  // paths written; default outputs as "<prefix>*"
};

// True when a source text names several files: a glob (holding * ? or [)
// that is not itself a file's name, or a folder; either may end in :N for
// a channel ("in/*.wav:2").
bool IsBatchSource(const std::string& text);

// True when the render's arguments ask for a batch: a --batch, or an --in
// whose source IsBatchSource().
bool IsBatch(const RenderArgs& args);

// The files a batch source names, in byte order of their paths: a glob as
// glob(3) expands it (so quoted patterns work), a folder's sound files
// (hidden files left out), or one file as it is; a trailing :N is carried
// onto each. Throws Error naming `place` when nothing matches.
std::vector<std::string> ExpandBatchSource(const std::string& text, const std::string& place);

// Plans every render of a batch before any runs. Throws Error, so that
// nothing is written, when: a pin, value or option is wrong for every file
// alike, two pins carry batches, standard input or a FIFO
// would feed every render, an --out has no placeholder that differs from
// file to file, two renders would write the same file, an output would
// replace an input, or an output's folder is missing. Without --out, each
// file's outputs go to "<name>-<module>-<pin>.wav".
std::vector<BatchJob> PlanBatch(const RenderArgs& args, const std::string& modules_dir);

// Outside a batch an --out is a plain file name; one holding a placeholder
// ("out/{name}.wav") is refused with the way to make a batch of one file,
// rather than written under that literal name. Throws Error.
void RefusePlaceholdersOutsideBatch(const RenderArgs& args);

}  // namespace tqhostcli
