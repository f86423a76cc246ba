// Where tqhost finds modules given by name: --modules, $TQ_MODULE_PATH, beside its own program, never its build tree by a fixed path.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli_fixture.h"
#include "tqtest/paths.h"

namespace tqhostcli {
namespace {

// The folder column of `tqhost list` for one module file.
std::string FolderListed(const std::string& list_output, const std::string& file) {
  std::istringstream lines(list_output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(file + " ", 0) == 0) return line.substr(line.find_last_of(' ') + 1);
  }
  return "";
}

// Copies of the program and of a module, laid out in the test's folder:
//   a/quicksum.so, b/quicksum.so             two folders holding the same file name
//   installed/bin/tqhost + installed/lib/tq-modules/quicksum.so
//   copied_tree/bin/tqhost + copied_tree/modules/quicksum.so
//   bare/bin/tqhost                          a program with no module beside it
class ModuleSearch : public TqhostCli {
 protected:
  void SetUp() override {
    TqhostCli::SetUp();
    const std::string module = tqtest::ModulePath("quicksum");
    ASSERT_EQ(Shell("mkdir -p a b installed/bin installed/lib/tq-modules copied_tree/bin copied_tree/modules bare/bin"
                    " && for d in a b installed/lib/tq-modules copied_tree/modules; do cp '" + module + "' $d/; done"
                    " && for d in installed copied_tree bare; do cp " TQHOST_BINARY " $d/bin/; done")
                  .status,
              0);
  }

  // `PROGRAM ARGS` with $TQ_MODULE_PATH set to `module_path`, or unset when empty.
  Outcome RunWith(const std::string& program, const std::string& module_path, const std::string& args) {
    const std::string env = module_path.empty() ? "env -u TQ_MODULE_PATH " : "env TQ_MODULE_PATH='" + module_path + "' ";
    return Shell(env + program + " " + args);
  }
};

TEST_F(ModuleSearch, FirstFolderInOrderWins) {
  struct Case {
    const char* program;      // relative to the test folder, or "" for the built one
    const char* module_path;  // $TQ_MODULE_PATH, relative folders made absolute below; "" unsets it
    const char* option;       // --modules value, "" for none
    const char* expected;     // folder that quicksum.so is taken from, relative to the test folder
  };
  const Case cases[] = {
      {"", "a", "", "a"},
      {"", "b:a", "", "b"},
      {"", "a", "b", "b"},                             // the option comes before the variable
      {"installed/bin/tqhost", "", "", "installed/lib/tq-modules"},
      {"installed/bin/tqhost", "a", "", "a"},          // the variable comes before the installed folder
      {"copied_tree/bin/tqhost", "", "", "copied_tree/modules"},
  };
  for (const Case& c : cases) {
    std::string module_path;
    std::istringstream folders(c.module_path);
    for (std::string f; std::getline(folders, f, ':');) module_path += (module_path.empty() ? "" : ":") + dir_ + "/" + f;
    const std::string program = *c.program ? dir_ + "/" + c.program : std::string(TQHOST_BINARY);
    const std::string option = *c.option ? " --modules " + dir_ + "/" + c.option : "";
    const Outcome o = RunWith(program, module_path, option.substr(option.empty() ? 0 : 1) + " list");
    ASSERT_EQ(o.status, 0) << c.program << " " << c.module_path << "\n" << o.err;
    EXPECT_EQ(FolderListed(o.out, "quicksum.so"), dir_ + "/" + c.expected) << c.program << " " << c.module_path << "\n"
                                                                           << o.out;
  }
}

// A copy of the program with no module beside it finds none: it never falls
// back on the tree it was built in.
TEST_F(ModuleSearch, ACopyAwayFromItsTreeFindsNothing) {
  const Outcome list = RunWith(dir_ + "/bare/bin/tqhost", "", "list");
  EXPECT_EQ(list.status, 2);
  EXPECT_NE(list.err.find("no module files in (no modules folder)"), std::string::npos) << list.err;
  const Outcome info = RunWith(dir_ + "/bare/bin/tqhost", "", "info quicksum");
  EXPECT_EQ(info.status, 2);
  EXPECT_NE(info.err.find("no module \"quicksum\""), std::string::npos) << info.err;
  EXPECT_EQ(info.err.find(tqtest::ModulesDir()), std::string::npos) << info.err;
}

// The installed copy renders and validates by name with a clean environment.
TEST_F(ModuleSearch, InstalledCopyRendersAndValidatesByName) {
  const std::string program = dir_ + "/installed/bin/tqhost";
  EXPECT_EQ(RunWith(program, "", "render quicksum --in Input=sine:440 --duration 10ms --out Output=x.wav").status, 0);
  const Outcome v = RunWith(program, "", "validate --quick --group identity quicksum");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

// The version is the project's, as its build file declares it.
TEST_F(TqhostCli, VersionIsTheProjectVersion) {
  std::ifstream in(TQ_SOURCE_DIR "/CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  const std::string build_file = text.str();
  ASSERT_TRUE(std::regex_search(build_file, m, std::regex(R"(project\([^)]*VERSION ([0-9.]+))")));
  const Outcome o = Run("--version");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "tqhost " + m[1].str() + "\n");
}

}  // namespace
}  // namespace tqhostcli
