// Output files are whole or absent: one file per output, full disks, streams, sizes, channels, rates and formats.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstring>

#include "cli_fixture.h"
#include "error.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

const std::string kTq = TQHOST_BINARY;

class OutputFiles : public TqhostCli {
 protected:
  void SetUp() override {
    TqhostCli::SetUp();
    ASSERT_EQ(Shell("sox -n -r 44100 -c 1 -b 16 mono.wav synth 0.25 sine 440 vol 0.5").status, 0);
  }
  // A patch of Quicksum on mono.wav with `outputs` (JSON) and `top` (more top-level keys, ending in a comma).
  void WritePatch(const std::string& name, const std::string& outputs, const std::string& top = "") {
    Write(name, "{" + top + R"("sources": {"a": "mono.wav"}, "instances": {"m": {"module": "quicksum"}},
                 "connections": [["a", "m.Input"]], "outputs": )" + outputs + "}");
  }
  void ExpectNoTemporaryFiles() {
    for (const std::string& f : Files()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << "left " << f;
  }
  // The samples of a sound file as sox decodes them, as raw 32-bit integers.
  std::string SoxSamples(const std::string& file) {
    const Outcome o = Shell("sox " + file + " -t raw -e signed -b 32 -");
    EXPECT_EQ(o.status, 0) << file << ": " << o.err;
    return o.out;
  }
};

// One file named in two spellings, or through a link, is refused before
// anything runs: no file is written and one that was there stays.
TEST_F(OutputFiles, OneFileInTwoSpellingsIsRefused) {
  struct Case {
    const char* name;
    const char* setup;  // shell, run first; "old" is kept in o.wav when it exists
    std::string args;   // tqhost arguments
  };
  WritePatch("two.json", R"([{"file": "o.wav", "channels": ["m.Output", "m.Output"]},
                            {"file": ")" + dir_ + R"(/o.wav", "channels": ["m.Output"], "format": "16"}])");
  WritePatch("dot.json", R"({"o.wav": "m.Output", "./o.wav": "m.Output"})");
  const Case cases[] = {
      {"./ spelling", "", "render quicksum --in Input=mono.wav --out Output=o.wav --out Output=./o.wav"},
      {"full path", "", "render quicksum --in Input=mono.wav --out Output=o.wav --out Output=" + dir_ + "/o.wav"},
      {"link to an existing file", "printf old > o.wav && ln -s o.wav l.wav",
       "render quicksum --in Input=mono.wav --out Output=o.wav --out Output=l.wav"},
      {"link to a new file", "ln -s o.wav l.wav", "render quicksum --in Input=mono.wav --out Output=l.wav --out Output=o.wav"},
      {"folder by another path", "mkdir d && printf old > o.wav",
       "render quicksum --in Input=mono.wav --out Output=d/../o.wav --out Output=o.wav"},
      {"patch, full path", "", "run two.json"},
      {"patch, short form", "printf old > o.wav", "run dot.json"},
      {"standard output twice", "", "render quicksum --in Input=mono.wav --out Output=- --out Output=/dev/stdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell("rm -rf o.wav l.wav d");
    if (*c.setup) {
      ASSERT_EQ(Shell(c.setup).status, 0);
    }
    const bool had = !Read("o.wav").empty();
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_TRUE(o.err.find("is written twice") != std::string::npos ||
                o.err.find("only one output can go to standard output") != std::string::npos)
        << o.err;
    EXPECT_EQ(Read("o.wav"), had ? "old" : "");
    ExpectNoTemporaryFiles();
  }
}

// Two writers of one path in one process each write a temporary file of
// their own: the last to commit leaves a whole file of its own samples.
TEST_F(OutputFiles, WritersOfOnePathNeverShareATemporaryFile) {
  EXPECT_NE(TempPathFor("a.wav"), TempPathFor("a.wav"));
  const std::string path = dir_ + "/o.wav";
  AudioWriter mono(path, 44100, 1, SampleFormat::Float);
  AudioWriter stereo(path, 44100, 2, SampleFormat::Pcm16);
  const std::vector<float> one(100, 0.25f), two(200, -0.5f);
  mono.Write(one.data(), 100);
  stereo.Write(two.data(), 100);
  mono.Commit();
  stereo.Commit();
  const AudioData got = Audio("o.wav");
  EXPECT_EQ(got.channels, 2);
  EXPECT_EQ(got.samples, two);
  ExpectNoTemporaryFiles();
}

// A writer that libsndfile refuses to open (more channels than FLAC holds)
// throws and leaves no temporary file.
TEST_F(OutputFiles, WriterThatCannotOpenLeavesNothing) {
  EXPECT_THROW(AudioWriter(dir_ + "/nine.flac", 44100, 9, SampleFormat::Default), Error);
  EXPECT_EQ(Files(), std::vector<std::string>{"mono.wav"});
}

// A disk that fills up: every container fails with exit 2 naming the cause,
// the good file that was there stays, and no temporary file is left. (The
// MP3 and Ogg encoders do not pass a failed write on to their caller.)
TEST_F(OutputFiles, FullDiskKeepsTheOldFileForEveryContainer) {
  if (Shell("unshare -m true").status != 0 && Shell("unshare -rm true").status != 0) {
    GTEST_SKIP() << "no mount namespace here for a small tmpfs";
  }
  const std::string unshare = Shell("unshare -m true").status == 0 ? "unshare -m" : "unshare -rm";
  for (const char* ext : {"mp3", "ogg", "wav", "flac"}) {
    SCOPED_TRACE(ext);
    const std::string good = std::string("small/good.") + ext;
    const Outcome o = Shell(
        unshare + " sh -c 'mkdir -p small && mount -t tmpfs -o size=64k tmpfs small && " + kTq +
        " render quicksum --in Input=mono.wav --duration 0.05 --out Output=" + good + " -q && cp " + good +
        " kept && head -c 50000 /dev/zero > small/filler; " + kTq + " render quicksum --in Input=noise --duration 5 " +
        "--out Output=" + good + "; s=$?; cmp " + good + " kept >&2 || s=99; rm small/filler; ls -A small; exit $s'");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("cannot write " + good + ": No space left on device"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, std::string("good.") + ext + "\n") << "left in the full folder: " << o.out;
    EXPECT_EQ(o.err.find("wrote"), std::string::npos) << o.err;
  }
}

// FLAC written as a stream decodes to the samples of the FLAC file: the
// length fields that a stream cannot go back to fill in are left out, not
// appended as junk at its end.
TEST_F(OutputFiles, FlacStreamDecodesToTheFileSamples) {
  ASSERT_EQ(Run("render quicksum --in Input=mono.wav --out Output=ref.flac -q").status, 0);
  const std::string ref = SoxSamples("ref.flac");
  ASSERT_FALSE(ref.empty());
  struct Case {
    const char* name;
    std::string command;  // leaves s.flac
  };
  const Case cases[] = {
      {"standard output", "(" + kTq + " render quicksum --in Input=mono.wav --out Output=- --format flac -q > s.flac)"},
      {"a FIFO", "mkfifo f.flac && (cat f.flac > s.flac & " + kTq +
                     " render quicksum --in Input=mono.wav --out Output=f.flac -q; wait)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell("rm -f s.flac f.flac");
    const Outcome o = Shell(c.command);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Read("s.flac").size(), Read("ref.flac").size());
    EXPECT_TRUE(SoxSamples("s.flac") == ref) << "the stream decodes to other samples";
  }
}

// The names of standard output are standard output, piped or redirected into a file.
TEST_F(OutputFiles, DevStdoutIsStandardOutput) {
  ASSERT_EQ(Run("render quicksum --in Input=mono.wav --out Output=ref.wav -q").status, 0);
  const std::string ref = SoxSamples("ref.wav");
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    for (const char* into : {"| sox -t wav - s.wav", "> s.wav"}) {
      SCOPED_TRACE(std::string(name) + " " + into);
      Shell("rm -f s.wav");
      const Outcome o =
          Shell("(" + kTq + " render quicksum --in Input=mono.wav --out Output=" + name + " -q " + into + ")");
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(SoxSamples("s.wav") == ref) << "other samples";
    }
  }
}

// What is refused before anything runs, with a one-line message naming the
// fix, and what is written (checked with soxi).
TEST_F(OutputFiles, OutputSettingsCheckedBeforeRunning) {
  const std::string nine = R"(["m.Output", "m.Output", "m.Output", "m.Output", "m.Output", "m.Output",
                               "m.Output", "m.Output", "m.Output"])";
  const std::string eight = R"(["m.Output", "m.Output", "m.Output", "m.Output", "m.Output", "m.Output",
                               "m.Output", "m.Output"])";
  WritePatch("nine.json", R"([{"file": "out/nine.flac", "channels": )" + nine + "}]");
  WritePatch("three.json", R"({"three.mp3": ["m.Output", "m.Output", "m.Output"]})");
  WritePatch("rate.json", R"({"o.wav": "m.Output"})", R"("rate": 44099.5,)");
  WritePatch("oggformat.json", R"([{"file": "o.ogg", "channels": "m.Output", "format": "24"}])");
  WritePatch("floatflac.json", R"({"o.flac": "m.Output"})", R"("format": "float",)");
  ASSERT_EQ(Shell("mkdir out").status, 0);
  struct Refusal {
    const char* args;
    const char* message;
  };
  const Refusal refusals[] = {
      {"run nine.json", "out/nine.flac: flac holds at most 8 channels, not 9; split the channels over outputs of at "
                        "most 8, or write .wav"},
      {"run three.json", "three.mp3: mp3 holds at most 2 channels, not 3"},
      {"render quicksum --in Input=mono.wav --rate 44099.5 --out Output=o.wav",
       "--rate 44099.5: a sample rate is a whole number of Hz; give 44099 or 44100"},
      {"run rate.json", "rate.json: rate 44099.5: a sample rate is a whole number of Hz"},
      {"run oggformat.json", "o.ogg: ogg is compressed and takes no \"format\"; leave it out"},
      {"run floatflac.json", "o.flac: flac cannot hold that sample type (\"format\" float); it takes 16, 24"},
      {"render quicksum --in Input=mono.wav --out Output=o.flac --format float",
       "flac cannot hold that sample type (--format float)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args);
    const Outcome o = Run(r.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(r.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(Shell("ls out; ls o.* 2>/dev/null").out, "") << "a file was written";
  }
  // A patch's "format" is a default for the outputs that take a sample type;
  // the compressed ones, which take none, are written as ever.
  WritePatch("default.json", R"({"a.ogg": "m.Output", "a.mp3": "m.Output", "a.wav": "m.Output", "a.flac": "m.Output"})",
             R"("format": "16",)");
  WritePatch("eight.json", R"([{"file": "eight.flac", "channels": )" + eight + "}]");
  WritePatch("two.json", R"({"two.mp3": ["m.Output", "m.Output"]})");
  struct Written {
    const char* args;
    const char* file;
    const char* soxi;  // soxi option
    const char* value;
  };
  const Written written[] = {
      {"run default.json", "a.wav", "-b", "16"},   {"run default.json", "a.flac", "-b", "16"},
      {"run default.json", "a.ogg", "-t", "vorbis"}, {"run default.json", "a.mp3", "-t", "mp3"},
      {"run eight.json", "eight.flac", "-c", "8"}, {"run two.json", "two.mp3", "-c", "2"},
      {"render quicksum --in Input=mono.wav --rate 48000 --out Output=r.wav", "r.wav", "-r", "48000"},
  };
  for (const Written& w : written) {
    SCOPED_TRACE(std::string(w.args) + " " + w.file);
    const Outcome o = Run(std::string(w.args) + " -q");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Shell(std::string("soxi ") + w.soxi + " " + w.file).out, std::string(w.value) + "\n");
  }
}

// A clipping warning gives advice that the output's container can follow.
TEST_F(OutputFiles, ClippingAdviceFitsTheContainer) {
  struct Case {
    const char* out;
    const char* advice;
  };
  const Case cases[] = {
      {"o.wav --format 16", "write --format float, or lower the level"},
      {"o.aiff --format 24", "write --format float, or lower the level"},
      {"o.flac", "write .wav or .caf with --format float (flac holds no float samples), or lower the level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Outcome o =
        Run(std::string("render mirrorclip --in Input=sine:220:3 --set Gain=38V --duration 0.2 --out Output=") + c.out);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(std::string("clipped (peak +71.6 dBFS); ") + c.advice), std::string::npos) << o.err;
  }
}

// Where a container's 32-bit size fields end. The header's length is read
// from a file the writer made (its "data" or "SSND" chunk, found by walking
// the chunks here); a WAV past the limit becomes RF64 and an AIFF is refused,
// while one frame less keeps the plain format.
TEST_F(OutputFiles, FormatForLengthStopsAtTheSizeFields) {
  struct Case {
    const char* file;
    SampleFormat format;
    int channels;
    int bytes;  // per sample
  };
  const Case cases[] = {
      {"a.wav", SampleFormat::Pcm16, 2, 2}, {"a.wav", SampleFormat::Pcm24, 1, 3},
      {"a.wav", SampleFormat::Float, 1, 4}, {"a.wav", SampleFormat::Float, 3, 4},
      {"a.aiff", SampleFormat::Pcm16, 2, 2}, {"a.aiff", SampleFormat::Float, 1, 4},
  };
  constexpr int64_t kMost = 0xFFFFFFFFll;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.channels) + " x " + std::to_string(c.bytes));
    const bool wav = std::string(c.file) == "a.wav";
    {
      AudioWriter w(dir_ + "/" + c.file, 44100, c.channels, c.format);
      w.Commit();
    }
    const std::string bytes = Read(c.file);
    // Chunks: a 4-byte name, a 4-byte size (little-endian in WAV, big in AIFF), the body padded to even.
    int64_t header = -1;
    for (size_t at = 12; at + 8 <= bytes.size();) {
      const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i])); };
      const uint32_t size = wav ? b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24 : b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24;
      const std::string name = bytes.substr(at, 4);
      if (name == "data") header = static_cast<int64_t>(at) + 8;
      if (name == "SSND") header = static_cast<int64_t>(at) + 16;  // its offset and block size come first
      if (header >= 0) break;
      at += 8 + size + (size & 1);
    }
    ASSERT_GT(header, 0);
    // The most frames for which the file, less its first 8 bytes, counts at most kMost with the data padded.
    const int64_t frame = c.channels * c.bytes;
    int64_t most = (kMost - (header - 8)) / frame;
    if ((most * frame) % 2 != 0 && header - 8 + most * frame + 1 > kMost) --most;
    const FileFormat chosen = ChooseFileFormat(c.file, c.format, false);
    const FileFormat fits = SizedForLength(c.file, chosen, 44100, c.channels, most);
    EXPECT_EQ(fits.sf_format, chosen.sf_format);
    if (wav) {
      const FileFormat big = SizedForLength(c.file, chosen, 44100, c.channels, most + 1);
      EXPECT_EQ(big.sf_format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
      EXPECT_EQ(big.sf_format & SF_FORMAT_SUBMASK, chosen.sf_format & SF_FORMAT_SUBMASK);
    } else {
      try {
        SizedForLength(c.file, chosen, 44100, c.channels, most + 1);
        ADD_FAILURE() << "an AIFF past 4 GiB was not refused";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("more than an AIFF file holds (4 GiB); write .w64, .caf or .flac"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace tqhostcli
