// Where an output goes: a file replaced only when complete, or a stream (standard output, a FIFO, a device).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tqhostcli {

// The folder a path names a file in: "." for a bare name, "/" at the root.
std::string FolderOf(const std::string& path);

// A path's last part, after its last '/'.
std::string Basename(const std::string& path);

// How an output path is written. A regular file or a new name is written under
// a temporary name in the same folder and renamed into place when complete, so
// that it is never seen half-written; a symbolic link is followed to the file
// it names, which is replaced the same way while the link stays. Standard
// output ("-", /dev/stdout, /dev/fd/1, /proc/self/fd/1), a FIFO and a character device cannot be replaced: they are
// written directly, as a stream, from the first block on.
struct OutputTarget {
  enum class Kind { Replace, Stream };
  Kind kind = Kind::Replace;
  std::string shown;  // the path as the user wrote it, for messages
  std::string path;   // Replace: the file that is replaced (links followed); Stream: the path opened, or "-" for standard output
  bool exists = false;
  dev_t device = 0;   // identity of an existing target, to tell it apart from the inputs
  ino_t inode = 0;
};

// Classifies `path` before anything runs; throws Error naming the fix for a
// folder, a missing folder, a block device, a socket or a link loop.
OutputTarget ResolveOutput(const std::string& path);

// True when `path` names the same existing file as the target (same device and inode).
bool SameFile(const OutputTarget& target, const std::string& path);

// True when two file targets would write the same file, whether or not it
// exists yet ("a.png" and "./a.png"): the same folder and name. Streams: false.
bool SameDestination(const OutputTarget& a, const OutputTarget& b);

// Opens a stream target for writing; answers a file descriptor or throws Error.
int OpenStream(const OutputTarget& target);

// Temporary files that a signal must not leave behind. Register() before the
// file is created and Unregister() after it is renamed or removed; the handler
// installed by InstallCleanupOnSignals() removes every registered file on
// SIGINT, SIGTERM and SIGHUP and exits with 128 + the signal number.
class TempFiles {
 public:
  static int Register(const std::string& path);
  static void Unregister(int slot);
  static void InstallCleanupOnSignals();
};

// Tells that handler whether a line without its end (the progress line)
// stands on stderr, so that its message first clears it rather than
// continuing it. Any thread.
void SetOpenTerminalLine(bool open);

}  // namespace tqhostcli
