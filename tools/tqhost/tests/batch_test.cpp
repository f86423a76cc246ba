// Batches of renders: one file per render, outputs named by templates, parallel jobs giving the bits of single renders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "batch.h"
#include "cli_fixture.h"
#include "error.h"
#include "output_template.h"

namespace tqhostcli {
namespace {

// A folder in/ of short sound files of different shapes and lengths, made
// by single renders of generators, and a file that is no sound at all.
class Batch : public TqhostCli {
 protected:
  void SetUp() override {
    TqhostCli::SetUp();
    ASSERT_EQ(Shell("mkdir in out ref").status, 0);
    const char* const sources[][2] = {
        {"a", "sine:441:1 --duration 0.20"},
        {"b", "saw:110:0.8 --duration 0.05"},
        {"c", "noise --duration 0.13"},
        {"d", "sweep:20:20000 --duration 0.31"},
    };
    for (const auto& s : sources) {
      const Outcome o = Run(std::string("render quicksum --set Input#1=0 --in Input=") + s[1] +
                            " --out Output=in/" + s[0] + ".wav");
      ASSERT_EQ(o.status, 0) << o.err;
    }
    Write("in/notes.txt", "not a sound file, and left out of the folder's files");
  }

  std::vector<std::string> Names() { return {"a", "b", "c", "d"}; }

};

// Every way of giving a batch, at one job and at four: each output holds the
// very bytes of the render of its file alone. Tonebiquad keeps state from
// sample to sample, and quicksum's second input is noise, which is seeded per
// render, so a shared instance or generator would show.
TEST_F(Batch, OutputsAreTheBytesOfSingleRenders) {
  struct Case {
    const char* single;  // render of one file: "%" stands for its path
    const char* batch;   // the same as a batch, without --out and --jobs
  };
  const Case cases[] = {
      {"tonebiquad --set Type=PhatPass --set Resonance=8V --in Signal=%",
       "tonebiquad --set Type=PhatPass --set Resonance=8V --in 'Signal=in/*.wav'"},
      {"tonebiquad --set Type=PhatPass --set Resonance=8V --in Signal=%",
       "tonebiquad --set Type=PhatPass --set Resonance=8V --in Signal=in/"},
      {"quicksum --in Input=% --in Input#1=noise --tail 0.1",
       "quicksum --in Input=in --in Input#1=noise --tail 0.1"},
      {"quicksum --in Input#1=noise --in Input=% --block random:1-512",
       "quicksum --in Input#1=noise --batch Input=in/a.wav --batch Input=in/b.wav --batch 'Input=in/[cd].wav' "
       "--block random:1-512"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : Names()) {
      std::string single = c.single;
      single.replace(single.find('%'), 1, "in/" + name + ".wav");
      const Outcome o = Run("render " + single + " --out Output=ref/" + name + ".wav");
      ASSERT_EQ(o.status, 0) << single << "\n" << o.err;
    }
    for (const char* jobs : {"1", "4"}) {
      ASSERT_EQ(Shell("rm -f out/*").status, 0);
      const Outcome o = Run(std::string("render ") + c.batch + " --out 'Output=out/{name}.wav' --jobs " + jobs);
      ASSERT_EQ(o.status, 0) << c.batch << "\n" << o.err;
      for (const std::string& name : Names()) {
        const std::string made = Read("out/" + name + ".wav");
        EXPECT_FALSE(made.empty()) << c.batch << " --jobs " << jobs << ": out/" << name << ".wav";
        EXPECT_TRUE(made == Read("ref/" + name + ".wav")) << c.batch << " --jobs " << jobs << ": " << name;
      }
      EXPECT_EQ(Read("out/notes.wav"), "");
    }
  }
}

// Without --out, each file's outputs are named after it, in the current folder.
TEST_F(Batch, DefaultNamesHoldTheInputsName) {
  const Outcome o = Run("render mirrorclip --in 'Input=in/[ab].wav' --format flac --quiet");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> expected = {"a-mirrorclip-output.flac", "b-mirrorclip-output.flac", "in", "out",
                                             "ref"};
  EXPECT_EQ(Files(), expected);
  ASSERT_EQ(Run("render mirrorclip --in Input=in/b.wav --format flac --out Output=single.flac").status, 0);
  EXPECT_EQ(Run("diff single.flac b-mirrorclip-output.flac").status, 0);
}

TEST_F(Batch, GlobOrFolderWithoutFilesIsRefused) {
  ASSERT_EQ(Shell("mkdir empty && touch empty/readme.txt").status, 0);
  struct Case { const char* in; const char* message; };
  const Case cases[] = {
      {"'Signal=in/*.aiff'", "--in Signal=in/*.aiff: no file matches in/*.aiff\n"},
      {"'Signal=nowhere/*.wav'", "no file matches nowhere/*.wav"},
      {"Signal=empty/", "the folder empty/ holds no sound files"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(std::string("render tonebiquad --in ") + c.in + " --out 'Output=out/{name}.wav'");
    EXPECT_EQ(o.status, 2) << c.in;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(Shell("ls out | wc -l").out, "0\n");
  }
}

// A broken file among good ones: it is named with its cause, the others are
// written, the table and the JSON cover every file, and the exit status is 1.
TEST_F(Batch, FailedFileIsReportedAndTheOthersGoOn) {
  Write("in/bad.wav", "RIFF, but no sound in it");
  const Outcome o = Run("render tonebiquad --in Signal=in/ --out 'Output=out/{name}.wav' --jobs 2");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "");
  for (const std::string& name : Names()) EXPECT_FALSE(Read("out/" + name + ".wav").empty()) << name;
  EXPECT_EQ(Shell("ls out").out, "a.wav\nb.wav\nc.wav\nd.wav\n");
  EXPECT_TRUE(std::regex_search(o.err, std::regex("(^|\n)tqhost: error: in/bad\\.wav: [^\n]+\n"))) << o.err;
  EXPECT_TRUE(std::regex_search(o.err, std::regex("\nin/bad\\.wav +FAILED +- +[0-9.]+ +- +"))) << o.err;
  EXPECT_TRUE(std::regex_search(o.err, std::regex("\nin/c\\.wav +ok +0\\.130 +[0-9.]+ +[0-9.]+ +out/c\\.wav\n")))
      << o.err;
  EXPECT_NE(o.err.find("5 files: 4 rendered, 1 failed;"), std::string::npos) << o.err;

  const Outcome json = Run("render tonebiquad --in Signal=in/ --out 'Output=out/{name}.wav' --report json -j 3");
  EXPECT_EQ(json.status, 1);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["files"], 5);
  EXPECT_EQ(doc["failed"], 1);
  EXPECT_EQ(doc["parallel_jobs"], 3);
  ASSERT_EQ(doc["renders"].size(), 5u);
  const char* const order[] = {"in/a.wav", "in/b.wav", "in/bad.wav", "in/c.wav", "in/d.wav"};
  for (size_t i = 0; i < 5; ++i) {
    const nlohmann::json& r = doc["renders"][i];
    EXPECT_EQ(r["input"], order[i]);
    EXPECT_EQ(r["result"], i == 2 ? "failed" : "ok");
    if (i == 2) {
      EXPECT_NE(o.err.find(r["error"].get<std::string>()), std::string::npos) << r;
    } else {
      EXPECT_EQ(r["report"]["files"][0], "out/" + std::string(order[i]).substr(3));
    }
  }
  EXPECT_EQ(doc["renders"][0]["report"]["samples"], 8820);  // 0.2 s at 44100 Hz
}

// Whatever would overwrite a file or read a stream more than once is refused
// before any render starts: one line, exit 2, nothing written.
TEST_F(Batch, UnsafeBatchesAreRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(Shell("mkdir in2 && cp in/a.wav in2/a.wav").status, 0);
  struct Case { const char* args; const char* message; };
  const Case cases[] = {
      {"tonebiquad --in 'Signal=in/*.wav' --out Output=out/x.wav",
       "--out Output=out/x.wav: in a batch every file needs its own output; put {name} or {index} in it"},
      {"tonebiquad --in 'Signal=in/*.wav' --out 'Output=out/{module}-{pin}.wav'", "needs its own output"},
      {"tonebiquad --in 'Signal=in/*.wav' --out 'Output=out/{stem}.wav'",
       "no placeholder {stem}; known: {name} {ext} {dir} {index} {module} {pin}"},
      {"tonebiquad --in 'Signal=in/*.wav' --out 'Output=out/{name.wav'", "a { without its }"},
      {"tonebiquad --batch Signal=in/a.wav --batch Signal=in2/a.wav --out 'Output=out/{name}.wav'",
       "in/a.wav and in2/a.wav would both write out/a.wav; add {dir} or {index}"},
      {"tonebiquad --batch Signal=in/a.wav --batch Signal=in2/a.wav --out 'Output=out/./{name}.{ext}'",
       "would both write"},
      {"tonebiquad --batch Signal=in/a.wav --batch Signal=in2/a.wav", "would both write a-tonebiquad-output.wav"},
      {"tonebiquad --in 'Signal=in/*.wav' --out 'Output=in/{name}.wav'", "in/a.wav would replace the input in/a.wav"},
      {"tonebiquad --in 'Signal=in/[ab].wav' --out 'Output=in/{index}.wav'", ""},
      {"tonebiquad --in 'Signal=in/*.wav' --out 'Output=nodir/{name}.wav'",
       "cannot write nodir/a.wav: no folder nodir"},
      {"quicksum --in 'Input=in/*.wav' --batch Input#1=in2/a.wav --out 'Output=out/{name}.wav'",
       "only one input pin may take a batch (Input and Input#1)"},
      {"quicksum --in 'Input=in/*.wav' --in Input#1=- --out 'Output=out/{name}.wav' < in/a.wav",
       "--in Input#1=-: a stream is read once"},
      {"quicksum --batch Input=- --out 'Output=out/{name}.wav'", "standard input cannot be part of a batch"},
      {"quicksum --batch Input=sine:440 --out 'Output=out/{name}.wav'", "a batch takes sound files"},
      {"tonebiquad --in 'Signal=in/*.wav' --set Typ=LowPass --out 'Output=out/{name}.wav'",
       "--set Typ=LowPass: tonebiquad has no input pin \"Typ\""},
      {"tonebiquad --in 'Signal=in/*.wav' --out 'Out=out/{name}.wav'", "--out Out=out/a.wav: tonebiquad has no pin \"Out\""},
      {"tonebiquad --in 'Signal=in/*.wav' --format 12 --out 'Output=out/{name}.wav'", "allowed: float"},
      {"tonebiquad --in Signal=in/a.wav --out 'Output=out/{name}.wav'",
       "--out Output=out/{name}.wav: {name} is filled in only in a batch; give the input as --batch PIN=FILE"},
  };
  const std::vector<std::string> before = Files();
  for (const Case& c : cases) {
    const Outcome o = Run(std::string("render ") + c.args);
    if (*c.message == '\0') {  // a name that collides with no input is fine
      EXPECT_EQ(o.status, 0) << c.args << "\n" << o.err;
      ASSERT_EQ(Shell("rm in/1.wav in/2.wav").status, 0);
      continue;
    }
    EXPECT_EQ(o.status, 2) << c.args;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args << "\n" << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(Files(), before) << c.args;
    EXPECT_EQ(Shell("ls -A out").out, "") << c.args;
    EXPECT_EQ(Shell("ls -A in").out, "a.wav\nb.wav\nc.wav\nd.wav\nnotes.txt\n") << c.args;
  }
}

// An output that would replace an input of another render is refused before
// any render runs, with its cause: a file every render shares (which a later
// render, not the first, would have written over), or a file of the batch
// that an earlier run of it wrote (its glob matches that run's outputs).
TEST_F(Batch, OutputsOverOtherRendersInputsAreRefused) {
  ASSERT_EQ(Shell("mkdir t2 && cp in/a.wav t2/a.wav && cp in/b.wav t2/side.wav && cp in/c.wav side.wav").status, 0);
  const std::string rerun = "render tonebiquad --in 'Signal=in/[ab]*.wav' --out 'Output=in/{name}-lp.wav' -q";
  ASSERT_EQ(Run(rerun).status, 0);
  struct Case {
    std::string args;
    const char* message;
  };
  const Case cases[] = {
      {"render quicksum --in 'Input=t2/*.wav' --in Input#1=side.wav --out 'Output={name}.wav' -j 1",
       "side.wav would replace the input of every render (--in Input#1=side.wav); write the outputs to another "
       "folder or under another name"},
      {"render quicksum --in Input#1=./side.wav --in 'Input=t2/*.wav' --out 'Output={name}.wav' -j 1",
       "side.wav would replace the input of every render (--in Input#1=./side.wav)"},
      {rerun,
       "in/a-lp.wav, written from in/a.wav, would replace the input in/a-lp.wav: the batch's files include what it "
       "writes, as when a glob matches the outputs of an earlier run; write the outputs to another folder, or "
       "narrow the glob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string before = Shell("ls -AR && cksum side.wav t2/* in/*").out;
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(std::string("tqhost: error: ") + c.message, 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(Shell("ls -AR && cksum side.wav t2/* in/*").out, before);
  }
}

// --quiet leaves out warnings and progress, but a report asked for is the
// command's output: the JSON document on stdout, the table on stderr.
TEST_F(Batch, QuietKeepsAReportAskedFor) {
  struct Case {
    const char* options;
    bool json;   // the document on stdout
    bool table;  // the table on stderr
  };
  const Case cases[] = {{"-q", false, false}, {"-q --report json", true, false}, {"-q --report text", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome o = Run(std::string("render tonebiquad --in 'Signal=in/*.wav' --out 'Output=out/{name}.wav' ") +
                          c.options);
    ASSERT_EQ(o.status, 0) << o.err;
    const nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
    EXPECT_EQ(!o.out.empty() && doc.is_object() && doc["renders"].size() == 4, c.json) << o.out;
    EXPECT_EQ(o.err.find("4 files: 4 rendered, 0 failed") != std::string::npos, c.table) << o.err;
    if (!c.table) {
      EXPECT_EQ(o.err, "");
    }
  }
}

// The names the placeholders give, and the templates refused.
TEST(OutputTemplate, PlaceholdersExpand) {
  struct Case {
    const char* text;
    const char* input;
    int index, count;
    const char* expected;
  };
  const Case cases[] = {
      {"out/{name}.wav", "in/take1.wav", 1, 1, "out/take1.wav"},
      {"{name}.{ext}", "a.b.flac", 1, 1, "a.b.flac"},
      {"{dir}/{name}-f.wav", "in/sub/x.wav", 1, 1, "in/sub/x-f.wav"},
      {"{dir}/{name}-f.wav", "x.wav", 1, 1, "./x-f.wav"},
      {"{dir}{name}.wav", "/x.wav", 1, 1, "/x.wav"},
      {"{name}[{ext}]", "in/noext", 1, 1, "noext[]"},
      {"{name}.wav", "in/.hidden", 1, 1, ".hidden.wav"},
      {"{index}.wav", "a.wav", 3, 12, "03.wav"},
      {"{index}.wav", "a.wav", 7, 7, "7.wav"},
      {"{index}.wav", "a.wav", 1, 100, "001.wav"},
      {"{index}.wav", "a.wav", 100, 100, "100.wav"},
      {"{module}-{pin}-{name}.wav", "a.wav", 1, 1, "tonebiquad-output-a.wav"},
      {"{{name}}-{{{name}}}.wav", "a.wav", 1, 1, "{name}-{a}.wav"},
      {"plain.wav", "a.wav", 1, 1, "plain.wav"},
      {"{name} {name}.wav", "my take.wav", 1, 1, "my take my take.wav"},
  };
  for (const Case& c : cases) {
    const TemplateFields f{c.input, c.index, c.count, "tonebiquad", "output"};
    EXPECT_EQ(ExpandTemplate(c.text, f, "--out"), c.expected) << c.text << " for " << c.input;
  }
}

TEST(OutputTemplate, WhatVariesFromFileToFile) {
  struct Case { const char* text; bool varies; };
  const Case cases[] = {
      {"{name}.wav", true}, {"x.{ext}", true},       {"{dir}/x.wav", true},       {"{index}.wav", true},
      {"x.wav", false},     {"{module}.wav", false}, {"{pin}-{module}.wav", false}, {"{{name}}.wav", false},
  };
  for (const Case& c : cases) EXPECT_EQ(VariesPerFile(c.text, "--out"), c.varies) << c.text;
}

TEST(OutputTemplate, MalformedTemplatesNameThePlace) {
  const TemplateFields f{"a.wav", 1, 1, "m", "p"};
  struct Case { const char* text; const char* message; };
  const Case cases[] = {
      {"{nam}.wav", "--out Output=x: no placeholder {nam}; known:"},
      {"{name.wav", "--out Output=x: a { without its }"},
      {"name}.wav", "--out Output=x: a lone }"},
      {"{}.wav", "no placeholder {}"},
  };
  for (const Case& c : cases) {
    for (int check = 0; check < 2; ++check) {
      try {
        if (check == 0) ExpandTemplate(c.text, f, "--out Output=x");
        if (check == 1) VariesPerFile(c.text, "--out Output=x");
        ADD_FAILURE() << c.text << " was accepted";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
  }
}

// Globs, folders and lists become files in byte order; a channel rides along.
TEST_F(Batch, SourcesExpandSorted) {
  ASSERT_EQ(Shell("cp in/a.wav in/B.wav && cp in/a.wav in/.hidden.wav && cp in/a.wav in/e.FLAC && "
                  "mkdir in/sub.wav && ln -s a.wav in/link.wav")
                .status,
            0);
  const std::string in = dir_ + "/in";
  struct Case {
    std::string text;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {in + "/*.wav", {in + "/B.wav", in + "/a.wav", in + "/b.wav", in + "/c.wav", in + "/d.wav", in + "/link.wav"}},
      {in + "/", {in + "/B.wav", in + "/a.wav", in + "/b.wav", in + "/c.wav", in + "/d.wav", in + "/e.FLAC",
                  in + "/link.wav"}},
      {in, {in + "/B.wav", in + "/a.wav", in + "/b.wav", in + "/c.wav", in + "/d.wav", in + "/e.FLAC",
            in + "/link.wav"}},
      {in + "/[ab].wav:2", {in + "/a.wav:2", in + "/b.wav:2"}},
      {in + "/a.wav", {in + "/a.wav"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandBatchSource(c.text, "--in"), c.files) << c.text;
  for (const char* text : {"sine:440", "0.5", "noise", "in/a.wav", "in/a.wav:1"}) {
    EXPECT_FALSE(IsBatchSource(text)) << text;
  }
  EXPECT_TRUE(IsBatchSource(in + "/*.wav:1"));
  EXPECT_TRUE(IsBatchSource(in));
}

// On a terminal, a batch's progress line counts files done. Each render must
// outlast the line's two-second delay on a fast machine too: ten minutes of
// sound one sample per block take several seconds even on the lean path.
TEST_F(Batch, ProgressLineCountsFiles) {
  const std::string slow = std::string(TQHOST_BINARY) +
                           " render mirrorclip --in Input=in/[ab].wav --duration 600 --block 1 --format 16 "
                           "--out Output=out/{name}.wav --jobs 2";
  const Outcome terminal = Shell("script -qec '" + slow + "' /dev/null");
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  const std::regex line(R"(\r\x1b\[Ktqhost: rendering [01] of 2 files done \(\d+\.\d s elapsed, \d+\.\dx real time\))");
  EXPECT_TRUE(std::regex_search(terminal.out, line)) << terminal.out;
}

}  // namespace
}  // namespace tqhostcli
