// Each module's fixed renders (modules/<name>/renders.txt) give exactly the bits kept beside them.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include "cli_fixture.h"

namespace tqhostcli {
namespace {

// One render line of one module: the folder name, the first word of the line (also the name of the
// kept renders/<name>.wav), and the rest as render arguments.
struct FixedRender {
  std::string module, name, args;
};

// Test names and failures show the render, not its bytes.
void PrintTo(const FixedRender& r, std::ostream* out) { *out << r.module << " " << r.name << ": " << r.args; }

// Every "NAME ARGS" line of every module folder's renders.txt.
std::vector<FixedRender> AllFixedRenders() {
  std::vector<FixedRender> renders;
  const std::string modules = TQ_SOURCE_DIR "/modules";
  DIR* d = opendir(modules.c_str());
  if (!d) return renders;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  // Sorting fixes the test order whatever order readdir returns; entries with no readable
  // renders.txt, such as "." and "..", add nothing.
  std::sort(names.begin(), names.end());
  for (const std::string& module : names) {
    std::ifstream in(modules + "/" + module + "/renders.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // For "loud Gain=20V --out Output={out}", name is "loud" and args "Gain=20V --out
      // Output={out}".
      const size_t space = line.find(' ');
      renders.push_back({module, line.substr(0, space), line.substr(space + 1)});
    }
  }
  return renders;
}

class FixedRenders : public TqhostCli, public ::testing::WithParamInterface<FixedRender> {};

TEST_P(FixedRenders, SameBitsAsKept) {
  const FixedRender& r = GetParam();
  std::string args = r.args;
  // Only the first "{out}" (5 characters) is replaced; a line without it fails rather than writing
  // elsewhere.
  const size_t at = args.find("{out}");
  ASSERT_NE(at, std::string::npos) << r.args;
  args.replace(at, 5, "now.wav");
  const Outcome render = Run("render " + r.module + " " + args);
  ASSERT_EQ(render.status, 0) << render.err;
  const std::string kept = TQ_SOURCE_DIR "/modules/" + r.module + "/renders/" + r.name + ".wav";
  // diff exits 0 only when the fresh render matches the kept file.
  const Outcome diff = Run("diff '" + kept + "' now.wav");
  EXPECT_EQ(diff.status, 0) << r.module << " " << r.name << "\n" << diff.out << diff.err;
}

INSTANTIATE_TEST_SUITE_P(Modules, FixedRenders, ::testing::ValuesIn(AllFixedRenders()),
                         [](const ::testing::TestParamInfo<FixedRender>& info) {
                           // The module prefix keeps names unique when two modules use the same
                           // render name.
                           return info.param.module + "_" + info.param.name;
                         });

}  // namespace
}  // namespace tqhostcli
