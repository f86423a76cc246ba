// Where the tools look for module libraries given by name: no folder of the machine they were built on.
#include "module_search.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tqvalidate {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; a missing path or a
// failed stat gives false.
bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// readlink does not end the text with a NUL, so the count it returns sets the length; on failure
// it returns -1 and the result is "". For "/opt/tq/bin/tqvalidate" the result is "/opt/tq/bin",
// and a program directly in "/" gives "", the same as unknown.
std::string ProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  const std::string program(buffer, static_cast<size_t>(n));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? "" : program.substr(0, slash);
}

std::vector<std::string> ModuleSearchPath(const std::string& option) {
  std::vector<std::string> candidates = SplitSearchPath(option);
  const char* env = std::getenv(kModulePathVariable);
  if (env != nullptr) {
    const std::vector<std::string> more = SplitSearchPath(env);
    candidates.insert(candidates.end(), more.begin(), more.end());
  }
  const std::string program_folder = ProgramFolder();
  if (!program_folder.empty()) {
    for (const char* relative : {"/../lib/tq-modules", "/../modules"}) {
      char resolved[PATH_MAX];
      // realpath resolves ".." and links and fails for a folder that does not exist, so only real
      // folders are added, and in a form that can be compared with the entries listed earlier.
      if (::realpath((program_folder + relative).c_str(), resolved) != nullptr) candidates.push_back(resolved);
    }
  }
  std::vector<std::string> folders;
  for (const std::string& c : candidates) {
    // Duplicates are dropped by exact text, keeping the first position, so the earlier source
    // wins; trailing slashes were already trimmed by SplitSearchPath.
    if (IsFolder(c) && std::find(folders.begin(), folders.end(), c) == folders.end()) folders.push_back(c);
  }
  return folders;
}

std::string FindInSearchPath(const std::string& file_name, const std::vector<std::string>& path) {
  for (const std::string& folder : path) {
    const std::string candidate = folder + "/" + file_name;
    if (IsFile(candidate)) return candidate;
  }
  return "";
}

std::vector<std::string> SplitSearchPath(const std::string& list) {
  std::vector<std::string> folders;
  size_t start = 0;
  // Using `<=` also handles the piece after the last colon. For "a::b/" the pieces are "a", "",
  // "b/", which give {"a", "b"}. An empty list gives one empty piece, which is dropped.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!folder.empty()) folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

std::string JoinSearchPath(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& folder : path) joined += (joined.empty() ? "" : ":") + folder;
  return joined;
}

}  // namespace tqvalidate
