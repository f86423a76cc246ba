// Inputs at another rate than the render's: converted as they stream, keeping frequency, level, timing and length.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "tqtest/bits.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

constexpr double kPi = 3.14159265358979323846;

class TqhostResample : public TqhostCli {
 protected:
  // A sine of `seconds` at `rate`, computed here in double precision.
  void WriteSine(const std::string& name, double rate, double frequency, double amplitude, int64_t frames) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int64_t k = 0; k < frames; ++k) {
      s[static_cast<size_t>(k)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * k / rate));
    }
    WriteAudio(name, rate, 1, s);
  }
  // A patch that writes the source straight to `out` at `rate` (the instance only makes it a patch).
  Outcome Convert(const std::string& in, double rate, const std::string& out) {
    char text[512];
    std::snprintf(text, sizeof text,
                  R"({"rate": %g, "sources": {"s": "%s"}, "instances": {"q": "quicksum"},
                      "connections": [["s", "q.Input"]], "outputs": [{"file": "%s", "channels": ["s"]}]})",
                  rate, in.c_str(), out.c_str());
    Write("convert.json", text);
    return Run("run convert.json -q");
  }
};

// The DFT of `x` at `frequency` over [from, to): the amplitude and phase of that component.
std::complex<double> Component(const std::vector<float>& x, double rate, double frequency, size_t from, size_t to) {
  std::complex<double> sum = 0.0;
  for (size_t k = from; k < to; ++k) sum += static_cast<double>(x[k]) * std::polar(1.0, -2.0 * kPi * frequency * k / rate);
  return sum * (2.0 / static_cast<double>(to - from));
}

// A converted sine keeps its frequency, its amplitude and its timing: it is
// the same sine computed at the new rate, to within the filter's error. The
// length is one second at either rate.
TEST_F(TqhostResample, SineKeepsFrequencyAmplitudeAndLength) {
  struct Case { double from, to, frequency; };
  const Case cases[] = {
      {44100, 48000, 1000},
      {48000, 44100, 3000},
      {96000, 44100, 10000},
      {22050, 96000, 440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    WriteSine("in.wav", c.from, c.frequency, 0.5, static_cast<int64_t>(c.from));
    const Outcome o = Convert("in.wav", c.to, "out.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    const AudioData out = Audio("out.wav");
    EXPECT_EQ(out.rate, c.to);
    EXPECT_EQ(out.frames, static_cast<int64_t>(c.to));
    // Away from the ends, where the filter sees silence beyond the file.
    const size_t edge = static_cast<size_t>(c.to / 20);
    const size_t end = out.samples.size() - edge;
    const std::complex<double> a = Component(out.samples, c.to, c.frequency, edge, end);
    EXPECT_NEAR(std::abs(a), 0.5, 1e-5);
    // sin has phase -90 degrees against the DFT's cosine: no delay was added.
    EXPECT_NEAR(std::arg(a), -kPi / 2, 1e-5);
    double worst = 0.0;
    for (size_t k = edge; k < end; ++k) {
      worst = std::max(worst, std::fabs(out.samples[k] - 0.5 * std::sin(2.0 * kPi * c.frequency * k / c.to)));
    }
    EXPECT_LT(worst, 1e-5);  // -106 dBFS
  }
}

// sox's very-high-quality rate conversion is an outside measure: the same
// length, and the same samples to -110 dBFS away from the first and last 100
// samples. The two filters' pass bands end a little apart, so a tone near
// 17 kHz differs by about -113 dBFS; at the ends, where the abrupt start and
// stop reach into the transition band, they differ by up to -68 dBFS.
TEST_F(TqhostResample, AgreesWithSox) {
  if (Shell("sox --version").status != 0) GTEST_SKIP() << "sox is not installed";
  struct Tone { double frequency, amplitude, phase; };
  const Tone tones[] = {{1234.5, 0.3, 0.0}, {5000, 0.1, 1.0}, {11025.5, 0.1, 2.0}, {17000, 0.05, 3.0}};
  for (const int64_t frames : {7, 1000, 12345, 44100}) {
    SCOPED_TRACE(frames);
    std::vector<float> s(static_cast<size_t>(frames));
    for (int64_t k = 0; k < frames; ++k) {
      double x = 0.0;
      for (const Tone& t : tones) x += t.amplitude * std::sin(2.0 * kPi * t.frequency * k / 44100.0 + t.phase);
      s[static_cast<size_t>(k)] = static_cast<float>(x);
    }
    WriteAudio("in.wav", 44100.0, 1, s);
    ASSERT_EQ(Convert("in.wav", 48000, "ours.wav").status, 0);
    ASSERT_EQ(Shell("sox in.wav -e float sox.wav rate -v 48000").status, 0);
    const AudioData ours = Audio("ours.wav");
    const AudioData sox = Audio("sox.wav");
    ASSERT_EQ(ours.frames, sox.frames);
    for (size_t k = 0; k < ours.samples.size(); ++k) {
      const bool interior = k >= 100 && k + 100 < ours.samples.size();
      EXPECT_NEAR(ours.samples[k], sox.samples[k], interior ? 3e-6 : 1e-3) << "sample " << k;
    }
  }
}

// --rate sets the rate of the render and of its files; the default rule (the
// first file's rate) stays, and any other file is converted with a note.
TEST_F(TqhostResample, RenderRateAndNotes) {
  WriteSine("a44.wav", 44100, 1000, 0.5, 44100);
  WriteSine("b48.wav", 48000, 1000, 0.5, 48000);
  struct Case {
    const char* args;
    double rate;
    const char* note;  // "" for none
  };
  const Case cases[] = {
      {"render mirrorclip --in Input=a44.wav --rate 48000", 48000,
       "tqhost: note: a44.wav is 44100 Hz; resampled to 48000 Hz"},
      {"render mirrorclip --in Input=a44.wav --rate 48000 --quiet", 48000, ""},
      {"render mirrorclip --in Input=a44.wav", 44100, ""},
      {"render quicksum --in Input=a44.wav --in Input#1=b48.wav", 44100,
       "tqhost: note: b48.wav is 48000 Hz; resampled to 44100 Hz"},
      {"render quicksum --in Input=sine:100 --rate 32000", 32000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Run(std::string(c.args) + " --out Output=o.wav");
    ASSERT_EQ(o.status, 0) << o.err;
    if (*c.note != '\0') {
      EXPECT_NE(o.err.find(c.note), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.err, "");
    }
    const AudioData out = Audio("o.wav");
    EXPECT_EQ(out.rate, c.rate);
    EXPECT_EQ(out.frames, std::string(c.args).find("sine") != std::string::npos ? 64000 : static_cast<int64_t>(c.rate));
  }
  // The converted file's length, in the render's samples, is where it ends.
  const Outcome longer = Run("render quicksum --in Input=a44.wav --rate 48000 --duration 1.5 --out Output=o.wav");
  EXPECT_NE(longer.err.find("a44.wav ends at 1 s"), std::string::npos) << longer.err;
  EXPECT_EQ(longer.err.find("header promises"), std::string::npos) << longer.err;
  const Outcome report = Run("render quicksum --in Input=a44.wav --rate 48000 --report json --out Output=o.wav");
  const nlohmann::json j = nlohmann::json::parse(report.out);
  EXPECT_EQ(j["rate"], 48000.0);
}

// A pipe is converted as it streams, to the same bits as the file.
TEST_F(TqhostResample, StandardInputConvertsLikeTheFile) {
  WriteSine("a44.wav", 44100, 700, 0.5, 30000);
  ASSERT_EQ(Run("render tonebiquad --in Signal=a44.wav --rate 96000 --out Output=file.wav -q --block 100").status, 0);
  ASSERT_EQ(Shell("cat a44.wav | " TQHOST_BINARY
                  " render tonebiquad --in Signal=- --rate 96000 --out Output=pipe.wav -q --block 100")
                .status,
            0);
  const AudioData file = Audio("file.wav");
  ASSERT_EQ(file.frames, 65306);  // 30000 * 96000 / 44100 = 65306.1
  tqtest::ExpectSameSamples(Audio("pipe.wav").samples, file.samples);
}

}  // namespace
}  // namespace tqhostcli
