// Output paths: links followed, streams told apart from files, temporary files removed on signals.
#include "output_target.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error.h"

namespace tqhostcli {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Names of standard output. They are links to the descriptor's own file
// (for a pipe "pipe:[...]", no path at all), so they are taken by name.
bool IsStandardOutput(const std::string& path) {
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's links

// Follows `path` through symbolic links to the name that is finally written.
std::string FollowLinks(const std::string& shown, std::string path) {
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) throw Error("cannot write " + shown + ": " + std::strerror(errno));
    const std::string to(buf.data(), static_cast<size_t>(n));
    path = !to.empty() && to[0] == '/' ? to : FolderOf(path) + "/" + to;
  }
  throw Error("cannot write " + shown + ": too many symbolic links; point it at a file");
}

}  // namespace

OutputTarget ResolveOutput(const std::string& path) {
  OutputTarget t;
  t.shown = path;
  if (IsStandardOutput(path)) {
    t.kind = OutputTarget::Kind::Stream;
    t.path = "-";
    return t;
  }
  t.path = FollowLinks(path, path);
  struct stat st;
  if (::stat(t.path.c_str(), &st) == 0) {
    t.exists = true;
    t.device = st.st_dev;
    t.inode = st.st_ino;
    if (S_ISDIR(st.st_mode)) throw Error(path + " is a folder; give a file name");
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      t.kind = OutputTarget::Kind::Stream;
      return t;
    }
    if (!S_ISREG(st.st_mode)) {
      throw Error("cannot write " + path + ": it is a " + (S_ISBLK(st.st_mode) ? "block device" : "socket") +
                  "; give a file, a FIFO, a character device or - for standard output");
    }
    return t;
  }
  if (errno != ENOENT) throw Error("cannot write " + path + ": " + std::strerror(errno));
  const std::string folder = FolderOf(t.path);
  struct stat fs;
  if (::stat(folder.c_str(), &fs) != 0 || !S_ISDIR(fs.st_mode)) {
    throw Error("cannot write " + path + ": no folder " + folder + "; create it first (mkdir -p " + folder + ")");
  }
  return t;
}

bool SameFile(const OutputTarget& target, const std::string& path) {
  struct stat st;
  if (!target.exists || ::stat(path.c_str(), &st) != 0) return false;
  return st.st_dev == target.device && st.st_ino == target.inode;
}

bool SameDestination(const OutputTarget& a, const OutputTarget& b) {
  if (a.kind != OutputTarget::Kind::Replace || b.kind != OutputTarget::Kind::Replace) return false;
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  struct stat fa, fb;
  return Basename(a.path) == Basename(b.path) && ::stat(FolderOf(a.path).c_str(), &fa) == 0 &&
         ::stat(FolderOf(b.path).c_str(), &fb) == 0 && fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino;
}

int OpenStream(const OutputTarget& target) {
  if (target.path == "-") return STDOUT_FILENO;
  const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw Error("cannot write " + target.shown + ": " + std::strerror(errno));
  return fd;
}

namespace {

// Fixed slots, so that the signal handler reads them without locks or allocation.
constexpr int kTempSlots = 256;
std::atomic<char*> g_temp[kTempSlots];
// A line without its end on stderr: the progress line, one at a time.
std::atomic<bool> g_open_line{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by the signal handler");

void RemoveTempFilesAndExit(int sig) {
  for (auto& slot : g_temp) {
    char* p = slot.load();
    if (p != nullptr) ::unlink(p);
  }
  // The message takes a line of its own, not the end of the progress line.
  if (g_open_line.load()) {
    ssize_t cleared = ::write(STDERR_FILENO, "\r\033[K", 4);
    (void)cleared;
  }
  const char* what = sig == SIGINT ? "tqhost: interrupted; partial outputs removed\n"
                                   : "tqhost: terminated; partial outputs removed\n";
  ssize_t ignored = ::write(STDERR_FILENO, what, std::strlen(what));
  (void)ignored;
  ::_exit(128 + sig);
}

}  // namespace

void SetOpenTerminalLine(bool open) { g_open_line = open; }

int TempFiles::Register(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  for (int i = 0; i < kTempSlots; ++i) {
    char* expected = nullptr;
    if (g_temp[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  throw Error("too many outputs at once (at most " + std::to_string(kTempSlots) + ")");
}

void TempFiles::Unregister(int slot) {
  if (slot < 0 || slot >= kTempSlots) return;
  std::free(g_temp[slot].exchange(nullptr));
}

void TempFiles::InstallCleanupOnSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = RemoveTempFilesAndExit;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  // A reader that goes away ends the run with an error rather than killing it mid-write.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tqhostcli
