// Parsing of sources and the samples generators and files deliver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "error.h"
#include "sources.h"
#include "wavio.h"

namespace tqhostcli {
namespace {

// Each row gives a source text and the fields ParseSource should yield. "square:55:2V:1V" shows
// that amplitude and offset may be written in volts, 2V becoming 0.2 and 1V 0.1, and rows that
// give no amplitude expect 0.5.
TEST(TqhostSources, ParsesEachForm) {
  struct Case { const char* text; SourceKind kind; Wave wave; double f0, f1, amplitude, offset, constant; };
  const Case cases[] = {
      {"sine:440",           SourceKind::Generator, Wave::Sine,    440, 0,     0.5,  0.0, 0},
      {"saw:110:0.25",       SourceKind::Generator, Wave::Saw,     110, 0,     0.25, 0.0, 0},
      {"square:55:2V:1V",    SourceKind::Generator, Wave::Square,  55,  0,     0.2,  0.1, 0},
      {"noise",              SourceKind::Generator, Wave::Noise,   0,   0,     0.5,  0.0, 0},
      {"impulse:1",          SourceKind::Generator, Wave::Impulse, 0,   0,     1.0,  0.0, 0},
      {"sweep:20:20000",     SourceKind::Generator, Wave::Sweep,   20,  20000, 0.5,  0.0, 0},
      {"5V",                 SourceKind::Constant,  Wave::Sine,    0,   0,     0.5,  0.0, 0.5},
      {"-0.25",              SourceKind::Constant,  Wave::Sine,    0,   0,     0.5,  0.0, -0.25},
  };
  for (const Case& c : cases) {
    const SourceSpec s = ParseSource(c.text);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    // Constant sources stop here, so for "5V" (0.5) and "-0.25" only the kind and the constant are
    // compared.
    if (c.kind == SourceKind::Constant) {
      EXPECT_DOUBLE_EQ(s.constant, c.constant) << c.text;
      continue;
    }
    EXPECT_EQ(s.wave, c.wave) << c.text;
    EXPECT_DOUBLE_EQ(s.f0, c.f0) << c.text;
    EXPECT_DOUBLE_EQ(s.f1, c.f1) << c.text;
    EXPECT_DOUBLE_EQ(s.amplitude, c.amplitude) << c.text;
    EXPECT_DOUBLE_EQ(s.offset, c.offset) << c.text;
  }
}

TEST(TqhostSources, RefusesMalformedSources) {
  // Each text must throw Error: a wave with no frequency, a field that is no number, a sweep with
  // one end, noise with too many fields, the file path missing.wav, a sweep from 0 Hz, and empty
  // text.
  for (const char* bad : {"sine", "sine:x", "sweep:20", "noise:1:2:3", "missing.wav", "sweep:0:100", ""}) {
    EXPECT_THROW(ParseSource(bad), Error) << bad;
  }
}

TEST(TqhostSources, GeneratorsFollowTheirFormulas) {
  const double rate = 48000.0;
  // Renders the first n samples from sample 0 into a fresh vector at 48 kHz.
  auto render = [&](const char* text, int n) {
    std::vector<float> out(static_cast<size_t>(n));
    MakeSignal(ParseSource(text), rate, 1000, 1)->Render(0, n, out.data());
    return out;
  };
  // 48000 / 1000 is 48 samples per period, so 96 samples cover two full periods; 1e-6 allows for
  // float rounding of the double formula.
  const std::vector<float> sine = render("sine:1000:0.5:0.1", 96);
  for (int k = 0; k < 96; ++k) {
    EXPECT_NEAR(sine[static_cast<size_t>(k)], 0.1 + 0.5 * std::sin(2.0 * M_PI * 1000.0 * k / rate), 1e-6) << k;
  }
  // Amplitude 0.8 lands on sample 0 alone; every later sample is exactly zero.
  const std::vector<float> imp = render("impulse:0.8", 8);
  EXPECT_FLOAT_EQ(imp[0], 0.8f);
  for (int k = 1; k < 8; ++k) EXPECT_EQ(imp[static_cast<size_t>(k)], 0.0f);
  // 48000 / 1200 is 40 samples per period with amplitude 1: a quarter period in (sample 10) gives
  // 0.5, and after the wrap at sample 20, sample 30 sits at 2 × 0.75 − 2 = −0.5.
  const std::vector<float> saw = render("saw:1200:1", 40);  // 40 samples per period, from 0 rising
  EXPECT_NEAR(saw[0], 0.0, 1e-6);
  EXPECT_NEAR(saw[10], 0.5, 1e-6);
  EXPECT_NEAR(saw[30], -0.5, 1e-6);
  // Sample 999 is exactly 1, so the ramp meets its end on the last sample of the 1000-sample span,
  // a step of 2/999.
  const std::vector<float> ramp = render("ramp:-1:1", 1000);  // span 1000
  EXPECT_FLOAT_EQ(ramp[0], -1.0f);
  EXPECT_FLOAT_EQ(ramp[999], 1.0f);
  // Blocks of any size give the same samples.
  auto sig = MakeSignal(ParseSource("noise"), rate, 0, 5);
  auto again = MakeSignal(ParseSource("noise"), rate, 0, 5);
  std::vector<float> whole(100), parts(100);
  sig->Render(0, 100, whole.data());
  // The second signal resumes at sample 30 and writes from parts + 30, so equality shows the
  // output depends on the sample position, not on where one call ends.
  again->Render(0, 30, parts.data());
  again->Render(30, 70, parts.data() + 30);
  EXPECT_EQ(whole, parts);
  // Noise is offset + amplitude times splitmix64's draws from the seed as
  // bipolar values: the first three for seed 5, worked out apart in exact
  // and double arithmetic, at the default scale and with an offset.
  struct NoiseCase { const char* text; std::vector<float> first; };
  // The second row is the first row's draws rescaled: −0.11323 / 0.5 is a draw of −0.22646, and
  // 0.5 + 0.25 × −0.22646 gives 0.44338. EXPECT_EQ on floats demands bit-exact samples.
  const NoiseCase noises[] = {
      {"noise", {-0.11323195695877075f, 0.2523070275783539f, -0.2672908306121826f}},
      {"noise:0.25:0.5", {0.4433840215206146f, 0.6261535286903381f, 0.3663545846939087f}},
  };
  for (const NoiseCase& c : noises) {
    std::vector<float> first(3);
    MakeSignal(ParseSource(c.text), rate, 0, 5)->Render(0, 3, first.data());
    EXPECT_EQ(first, c.first) << c.text;
  }
}

TEST(TqhostSources, FileChannelsAndEnd) {
  const std::string path = ::testing::TempDir() + "tqhost_sources_two.wav";
  {
    // Three stereo frames, left positive and right negative; the inner scope destroys the writer
    // after Commit, before the file is read.
    AudioWriter w(path, 44100.0, 2, SampleFormat::Float);
    const float frames[] = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    w.Write(frames, 3);
    w.Commit();
  }
  // The suffix ":2" picks a channel counted from 1, so the right channel's negative values are
  // expected.
  const SourceSpec s = ParseSource(path + ":2");
  EXPECT_EQ(s.channel, 2);
  auto sig = MakeSignal(s, 44100.0, 0, 0);
  EXPECT_EQ(sig->length(), 3);
  std::vector<float> out(5);
  // Five samples are asked of a 3-frame file, so the two past its end come out as zeros.
  sig->Render(0, 5, out.data());
  EXPECT_EQ(out, (std::vector<float>{-0.1f, -0.2f, -0.3f, 0.0f, 0.0f}));
  // A third channel of this two-channel file must throw.
  EXPECT_THROW(MakeSignal(ParseSource(path + ":3"), 44100.0, 0, 0), Error);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tqhostcli
