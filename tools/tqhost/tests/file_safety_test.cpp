// tqhost keeps files safe: outputs of every kind of path, pipes, signals, full disks, containers and warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cli_fixture.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

// A shell word for the tqhost binary, for pipelines written as one command line.
const std::string kTq = TQHOST_BINARY;

class FileSafety : public TqhostCli {
 protected:
  void SetUp() override {
    TqhostCli::SetUp();
    // in.wav: 0.25 s of a 441 Hz sine at half scale. Quicksum with one input
    // gives its half, so every output below has a known shape.
    ASSERT_EQ(Run("render quicksum --in Input=sine:441:1 --set Input#1=0 --duration 0.25 --out Output=in.wav").status,
              0);
  }
  // Quicksum of in.wav, written to a plain new file, for comparison.
  std::string Reference(const std::string& extra = "") {
    EXPECT_EQ(Run("render quicksum --in Input=in.wav " + extra + " --out Output=ref.wav").status, 0);
    return "ref.wav";
  }
  bool SameSamples(const std::string& a, const std::string& b) { return Run("diff " + a + " " + b).status == 0; }
};

// Each kind of output path: what is left where, and the exit status.
TEST_F(FileSafety, OutputPathsOfEveryKind) {
  struct Case {
    const char* name;
    const char* setup;   // shell, run first
    const char* out;     // --out target
    int status;
    const char* check;   // shell that must succeed afterwards ("" for none)
    const char* message; // in stderr, for a refusal
  };
  const Case cases[] = {
      {"symlink", "printf old > target.wav && ln -s target.wav link.wav", "link.wav", 0,
       "test -L link.wav && [ \"$(readlink link.wav)\" = target.wav ] && [ \"$(head -c 4 target.wav)\" = RIFF ]",
       ""},
      {"fifo with a reader", "mkfifo pipe.wav && (cat pipe.wav > got.wav &)", "pipe.wav", 0,
       "sleep 0.2; test -p pipe.wav && [ \"$(head -c 4 got.wav)\" = RIFF ]", ""},
      {"character device", "", "/dev/null", 0, "", ""},
      {"full device", "", "/dev/full", 2, "", "No space left on device"},
      {"missing folder", "", "nodir/x.wav", 2, "test ! -e nodir", "mkdir -p nodir"},
      {"the input itself", "cp in.wav keep.wav", "in.wav", 2, "cmp in.wav keep.wav", "is also an input"},
      {"a link to the input", "cp in.wav keep.wav && ln -s in.wav alias.wav", "alias.wav", 2, "cmp in.wav keep.wav",
       "is also an input"},
      {"a folder", "mkdir sub", "sub", 2, "test -d sub", "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (*c.setup) {
      ASSERT_EQ(Shell(c.setup).status, 0);
    }
    const Outcome o = Run(std::string("render quicksum --in Input=in.wav --out Output=") + c.out);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (*c.message) {
      EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    if (*c.check) {
      EXPECT_EQ(Shell(c.check).status, 0) << c.check;
    }
    for (const std::string& f : Files()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << "left " << f;
  }
}

// What a link or FIFO received is the same sound a plain file gets.
TEST_F(FileSafety, LinkAndFifoCarryTheSameSamples) {
  const std::string ref = Reference();
  ASSERT_EQ(Shell("printf old > target.wav && ln -s target.wav link.wav").status, 0);
  ASSERT_EQ(Run("render quicksum --in Input=in.wav --out Output=link.wav").status, 0);
  EXPECT_TRUE(SameSamples("target.wav", ref));
  ASSERT_EQ(Shell("mkfifo pipe && (cat pipe > got.wav &)").status, 0);
  ASSERT_EQ(Run("render quicksum --in Input=in.wav --out Output=pipe").status, 0);
  ASSERT_EQ(Shell("sleep 0.2").status, 0);
  EXPECT_TRUE(SameSamples("got.wav", ref));
}

// Standard input and output in a pipeline with sox, for each sample type that
// a WAV stream carries; sox reads what tqhost wrote, and tqhost what sox wrote.
// The input is 16-bit and halved by Quicksum, so sox passes every sample
// through its own integer form unchanged.
TEST_F(FileSafety, PipelineWithSox) {
  ASSERT_EQ(Run("render quicksum --in Input=sine:441:1 --set Input#1=0 --duration 0.25 --format 16 "
                "--out Output=in16.wav").status, 0);
  for (const char* format : {"float", "16", "24"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Run(std::string("render quicksum --in Input=in16.wav --out Output=ref.wav --format ") + format).status,
              0);
    const std::string ref = "ref.wav";
    const Outcome o = Shell("sox in16.wav -t wav - | " + kTq + " render quicksum --in Input=- --out Output=- --format " +
                            format + " | sox -t wav - piped.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(SameSamples("piped.wav", ref));
  }
  // /dev/stdin names the same stream.
  ASSERT_EQ(Shell(kTq + " render quicksum --in Input=/dev/stdin --out Output=x.wav < in.wav").status, 0);
  EXPECT_TRUE(SameSamples("x.wav", Reference()));
}

// Samples of a raw file of `T` (native, little-endian here) as written by sox.
template <typename T>
std::vector<T> RawSamples(const std::string& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

// Inputs through a pipe, of each container: WAV and AIFF stream; FLAC, CAF
// and W64, which libsndfile cannot read front to back, are copied aside
// first. m.wav is a 16-bit sine made by sox; Quicksum halves it, so each
// output must be sox's reading of m.wav times `scale`, frame for frame.
TEST_F(FileSafety, PipedInputsOfEveryContainer) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 1 -b 16 m.wav synth 0.25 sine 441 vol 0.5 && "
                  "for e in flac caf w64 aiff; do sox m.wav m.$e; done && sox m.wav -t s16 m.raw").status, 0);
  const std::vector<int16_t> source = RawSamples<int16_t>(Read("m.raw"));
  ASSERT_EQ(source.size(), 11025u);  // 0.25 s at 44100 Hz
  struct Case {
    std::string feed;  // shell before tqhost
    const char* in;    // the --in source
    float scale;
  };
  const Case cases[] = {
      {"cat m.flac |", "-", 0.5f},
      {"cat m.caf |", "-", 0.5f},
      {"cat m.w64 |", "-", 0.5f},
      {"cat m.aiff |", "-", 0.5f},
      {"cat m.wav |", "-", 0.5f},
      {"mkfifo f.flac && (cat m.flac > f.flac &) &&", "f.flac", 0.5f},
      // A FLAC written as a stream leaves its length out of its header.
      {kTq + " render quicksum --in Input=m.wav --format flac --out Output=- |", "-", 0.25f},
      {kTq + " render quicksum --in Input=m.wav --format flac --out Output=- > own.flac; true; ", "own.flac", 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    const Outcome o =
        Shell(c.feed + " timeout 60 " + kTq + " render quicksum --in Input=" + c.in + " --out Output=x.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(Shell("sox x.wav -t f32 x.raw").status, 0);
    const std::vector<float> got = RawSamples<float>(Read("x.raw"));
    ASSERT_EQ(got.size(), source.size());
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) differ += got[i] != static_cast<float>(source[i]) / 32768.0f * c.scale;
    EXPECT_EQ(differ, 0u);
    ASSERT_EQ(Shell("rm -f x.wav x.raw f.flac own.flac").status, 0);
  }
}

// Streaming writers that cannot go back put a stand-in length in a WAV header
// (sox: 0x7FFFF000 bytes of data; others 0xFFFFFFFF). From a pipe that length
// is unknown: without --duration the render is refused at once, not run for
// hours; with it, the data is fed and then silence.
TEST_F(FileSafety, StandInLengthsFromAPipeAreUnknown) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 1 -b 16 m.wav synth 0.25 sine 441 vol 0.5 && sox m.wav -t s16 m.raw").status,
            0);
  Write("stand_in.py", R"(import struct, sys
data = open("m.raw", "rb").read()
size = int(sys.argv[1], 0)
fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
riff = 0xFFFFFFFF if size == 0xFFFFFFFF else size + 36
sys.stdout.buffer.write(b"RIFF" + struct.pack("<I", riff) + b"WAVEfmt " + struct.pack("<I", 16) + fmt +
                        b"data" + struct.pack("<I", size) + data)
)");
  const std::vector<int16_t> source = RawSamples<int16_t>(Read("m.raw"));
  const std::string feeds[] = {
      "sox m.wav -t raw - | sox -t raw -r 44100 -e signed -b 16 -c 1 - -t wav - 2>/dev/null |",
      "/usr/bin/python3 stand_in.py 0x7FFFF000 |",
      "/usr/bin/python3 stand_in.py 0xFFFFFFFF |",
  };
  for (const std::string& feed : feeds) {
    SCOPED_TRACE(feed);
    const std::string render = " timeout 60 " + kTq + " render quicksum --in Input=- --out Output=x.wav";
    const Outcome refused = Shell(feed + render);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "tqhost: error: --in Input=-: standard input does not say how long it is; give the length with "
              "--duration\n");
    const Outcome o = Shell(feed + render + " --duration 0.5");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("ends at 0.25 s"), std::string::npos) << o.err;
    ASSERT_EQ(Shell("sox x.wav -t f32 x.raw").status, 0);
    const std::vector<float> got = RawSamples<float>(Read("x.raw"));
    ASSERT_EQ(got.size(), 22050u);
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      differ += got[i] != (i < source.size() ? static_cast<float>(source[i]) / 32768.0f * 0.5f : 0.0f);
    }
    EXPECT_EQ(differ, 0u);
  }
}

// Inputs that cannot feed a render are refused before it starts, in one line
// that names them: standard input given twice (it is read once), and an
// empty file with nothing to render.
TEST_F(FileSafety, InputsThatCannotFeedARenderAreNamed) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 1 -b 16 empty.wav trim 0 0").status, 0);
  Write("two.json", R"({"sources": {"a": "-", "b": "-"}, "instances": {"m": "quicksum"},
      "connections": [["a", "m.Input"], ["b", "m.Input#1"]], "outputs": {"x.wav": "m.Output"}})");
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"render quicksum --in Input=- --in Input#1=- --out Output=x.wav < in.wav",
       "--in Input#1=-: standard input can feed only one source, and --in Input=- reads it already"},
      {"render quicksum --in Input=-:1 --in Input#1=- --out Output=x.wav < in.wav",
       "--in Input#1=-: standard input can feed only one source, and --in Input=-:1 reads it already"},
      {"run two.json < in.wav", "two.json: sources.b: standard input can feed only one source, and two.json: "
                                "sources.a reads it already"},
      {"render quicksum --in Input=empty.wav --out Output=x.wav",
       "--in Input=empty.wav: empty.wav holds no samples, so there is nothing to render; give --duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(std::string("tqhost: error: ") + c.message, 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(Shell("test -e x.wav").status, 1);
  }
  // Its silence, asked for, renders.
  const Outcome silence = Run("render quicksum --in Input=empty.wav --duration 0.1 --out Output=x.wav");
  EXPECT_EQ(silence.status, 0) << silence.err;
  // Standard input's other names read the same stream from a pipe; from a
  // redirected file they open it anew, so there two sources may read it.
  for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
    SCOPED_TRACE(name);
    Shell("rm -f x.wav");
    const std::string both = " render quicksum --in Input=- --in Input#1=" + std::string(name) + " --out Output=x.wav";
    const Outcome piped = Shell("cat in.wav | " + kTq + both);
    EXPECT_EQ(piped.status, 2);
    EXPECT_NE(piped.err.find(std::string("--in Input#1=") + name +
                             ": standard input can feed only one source, and --in Input=- reads it already"),
              std::string::npos)
        << piped.err;
    EXPECT_EQ(Shell("test -e x.wav").status, 1);
    const Outcome redirected = Shell(kTq + " render quicksum --in Input=" + name + " --in Input#1=" + name +
                                     " --out Output=x.wav < in.wav");
    EXPECT_EQ(redirected.status, 0) << redirected.err;
  }
  // A rate that is refused takes nothing from standard input first (a FLAC
  // there would be copied whole before it could be read).
  ASSERT_EQ(Shell("sox in.wav in.flac").status, 0);
  const Outcome size = Shell("wc -c < in.flac");
  const Outcome rate =
      Shell("{ " + kTq + " render quicksum --rate 44100.5 --in Input=- --out Output=x.wav; wc -c; } < in.flac");
  EXPECT_NE(rate.err.find("--rate 44100.5: a sample rate is a whole number of Hz"), std::string::npos) << rate.err;
  EXPECT_EQ(rate.out, size.out);
}

// A file cut short: its header promises 1000 frames, it holds 400 (written
// here by Python). The warning says silence was fed only when the render
// went on past the data.
TEST_F(FileSafety, ShortFileWarningSaysWhatHappened) {
  Write("cut.py", R"(import struct
data = b"".join(struct.pack("<h", (k * 37) % 2000 - 1000) for k in range(400))
fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
open("cut.wav", "wb").write(b"RIFF" + struct.pack("<I", 36 + 2000) + b"WAVEfmt " + struct.pack("<I", 16) + fmt +
                            b"data" + struct.pack("<I", 2000) + data)
)");
  ASSERT_EQ(Shell("/usr/bin/python3 cut.py").status, 0);
  struct Case {
    const char* options;
    const char* warning;
  };
  const char* const kShort = "tqhost: warning: cut.wav holds 400 samples but its header promises 1000";
  const Case cases[] = {
      {"", "\n"},
      {"--duration 300smp", "\n"},
      {"--duration 400smp", "\n"},
      {"--duration 401smp", "; silence (0 V) was fed after its end\n"},
      {"--tail 10smp", "; silence (0 V) was fed after its end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome o = Run(std::string("render quicksum --in Input=cut.wav --out Output=x.wav ") + c.options);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string first = o.err.substr(0, o.err.find('\n') + 1);
    EXPECT_EQ(first, kShort + std::string(c.warning)) << o.err;
  }
}

// The extension picks the container; sox's own reader tells which it got.
TEST_F(FileSafety, ContainersByExtension) {
  struct Case {
    const char* file;
    const char* format;  // --format, or ""
    const char* soxi;    // soxi -t
  };
  // Float AIFF is the AIFF-C variant.
  const Case cases[] = {{"x.flac", "", "flac"}, {"x.flac", "16", "flac"}, {"x.ogg", "", "vorbis"},
                        {"x.aiff", "", "aifc"}, {"x.aif", "24", "aiff"},  {"x.wav", "16", "wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string fmt = *c.format ? std::string(" --format ") + c.format : "";
    const Outcome o = Run(std::string("render quicksum --in Input=in.wav --out Output=") + c.file + fmt);
    ASSERT_EQ(o.status, 0) << o.err;
    const Outcome t = Shell(std::string("soxi -t ") + c.file);
    EXPECT_EQ(t.out, std::string(c.soxi) + "\n");
  }
  struct Refusal {
    const char* args;
    const char* message;
  };
  const Refusal refusals[] = {
      {"--out Output=x.xyz", ".wav, .flac, .ogg"},
      {"--out Output=x.flac --format float", "it takes 16, 24"},
      {"--out Output=x.ogg --format 16", "takes no --format"},
      {"--out Output=y.wav --format flac", "name the file .flac"},
  };
  const std::vector<std::string> before = Files();
  for (const Refusal& r : refusals) {
    const Outcome o = Run(std::string("render quicksum --in Input=in.wav ") + r.args);
    EXPECT_EQ(o.status, 2) << r.args;
    EXPECT_NE(o.err.find(r.message), std::string::npos) << r.args << "\n" << o.err;
    EXPECT_EQ(Files(), before) << r.args;
  }
}

// SIGINT and SIGTERM mid-render: the exit status names the signal and no
// temporary file is left.
TEST_F(FileSafety, SignalsRemoveTemporaryFiles) {
  struct Case {
    const char* signal;
    int status;
  };
  for (const Case c : {Case{"INT", 130}, Case{"TERM", 143}}) {
    SCOPED_TRACE(c.signal);
    const Outcome o = Shell("(" + kTq + " render stillecho --in Audio_In=noise --duration 3600 --out Dly_Out=long.wav & "
                                  "pid=$!; for i in $(seq 100); do ls long.wav.*.tmp >/dev/null 2>&1 && break; "
                                  "sleep 0.05; done; sleep 0.2; kill -" +
                            std::string(c.signal) + " $pid; wait $pid; echo $?)");
    EXPECT_EQ(o.out, std::to_string(c.status) + "\n") << o.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"in.wav"});
  }
}

// A disk that fills up mid-render: a small tmpfs in a mount namespace of the
// test's own. The run fails naming the path and the cause, and leaves nothing.
TEST_F(FileSafety, FullDiskLeavesNothing) {
  if (Shell("unshare -m true").status != 0 && Shell("unshare -rm true").status != 0) {
    GTEST_SKIP() << "no mount namespace here for a small tmpfs";
  }
  const std::string unshare = Shell("unshare -m true").status == 0 ? "unshare -m" : "unshare -rm";
  const Outcome o = Shell(unshare + " sh -c 'mkdir -p small && mount -t tmpfs -o size=64k tmpfs small && " + kTq +
                          " render quicksum --in Input=noise --duration 10 --out Output=small/x.wav; s=$?; "
                          "ls -A small; exit $s'");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("small/x.wav"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "") << "left in the full folder: " << o.out;
}

// Each hazard gives a warning on stderr and an entry in the JSON report, and
// --strict turns it into exit 1.
TEST_F(FileSafety, HazardsAreReported) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -e float stereo.wav synth 0.1 sine 300 sine 500").status, 0);
  // A header that promises 0.25 s of which the file holds a fifth.
  ASSERT_EQ(Shell("cp in.wav cut.wav && truncate -s $((44100 * 4 / 20 + 100)) cut.wav").status, 0);
  struct Case {
    const char* args;
    const char* kind;
    const char* text;
  };
  const Case cases[] = {
      {"render tonebiquad --in Signal=noise --set Type=FormPass --set Pitch=20V --duration 0.2 --out Output=o.wav",
       "nonfinite", "NaN"},
      {"render mirrorclip --in Input=sine:220:3 --set Gain=38V --duration 0.2 --format 16 --out Output=o.wav",
       "clipped", "--format float"},
      {"render quicksum --in Input=cut.wav --duration 0.25 --out Output=o.wav", "short-file", "header promises"},
      {"render quicksum --in Input=in.wav --duration 0.5 --out Output=o.wav", "input-ended", "ends at 0.25 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome plain = Run(c.args);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("tqhost: warning: "), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find(c.text), std::string::npos) << plain.err;
    const Outcome json = Run(std::string(c.args) + " --report json");
    EXPECT_NE(json.out.find(std::string("\"kind\": \"") + c.kind + "\""), std::string::npos) << json.out;
    EXPECT_EQ(Run(std::string(c.args) + " --strict").status, 1);
  }
  // A clean render gives no warning, strict or not; a stereo file is used
  // whole (one instance per channel), so nothing of it goes unused.
  for (const char* args : {"render quicksum --in Input=in.wav --out Output=o.wav --strict",
                           "render quicksum --in Input=stereo.wav --out Output=o.wav --strict"}) {
    const Outcome clean = Run(args);
    EXPECT_EQ(clean.status, 0) << args;
    EXPECT_EQ(clean.err, "") << args;
  }
}

// A patch that cannot be read says why.
TEST_F(FileSafety, UnreadablePatchSaysWhy) {
  const Outcome o = Run("run nosuch.json");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("cannot read patch nosuch.json: No such file or directory"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace tqhostcli
