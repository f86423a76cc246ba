// Signals fed into module inputs: sound files, generators and constants.
#include "sources.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "error.h"
#include "random.h"
#include "resample.h"
#include "values.h"
#include "wavio.h"

namespace tqhostcli {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

const char* const kForms =
    "a sound file (voice.wav, voice.wav:2), a generator (sine:440, saw:110, square:55, noise, impulse, "
    "sweep:20:20000, ramp:-1:1; add :AMPLITUDE:OFFSET) or a constant (0.5, 5V)";

struct WaveName { const char* name; Wave wave; int frequencies; };
const WaveName kWaves[] = {
    // name      wave           frequencies before amplitude
    {"sine",     Wave::Sine,    1},
    {"saw",      Wave::Saw,     1},
    {"square",   Wave::Square,  1},
    {"noise",    Wave::Noise,   0},
    {"impulse",  Wave::Impulse, 0},
    {"sweep",    Wave::Sweep,   2},
    {"ramp",     Wave::Ramp,    2},
};

std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ':')) out.push_back(item);
  if (!text.empty() && text.back() == ':') out.push_back("");
  return out;
}

const WaveName* FindWave(const std::string& name) {
  for (const WaveName& w : kWaves) {
    if (name == w.name) return &w;
  }
  return nullptr;
}

SourceSpec ParseGenerator(const std::string& text, const WaveName& w, const std::vector<std::string>& parts) {
  SourceSpec s;
  s.kind = SourceKind::Generator;
  s.text = text;
  s.wave = w.wave;
  const size_t needed = 1 + static_cast<size_t>(w.frequencies);
  if (parts.size() < needed || parts.size() > needed + 2) {
    throw Error("source \"" + text + "\": " + w.name + " takes " +
                (w.frequencies == 0 ? std::string("no frequency")
                                    : w.frequencies == 1 ? std::string("a frequency (") + w.name + ":440)"
                                                         : std::string("two values (") + w.name + ":20:20000)") +
                ", then optional amplitude and offset");
  }
  double values[4] = {0.0, 0.0, 0.0, 0.0};
  for (size_t i = 1; i < parts.size(); ++i) {
    const bool level = i >= needed || w.wave == Wave::Ramp;
    const bool ok = level ? ParseSampleValue(parts[i], &values[i - 1]) : ParseNumber(parts[i], &values[i - 1]);
    if (!ok) throw Error("source \"" + text + "\": \"" + parts[i] + "\" is not a number");
  }
  if (w.frequencies >= 1) s.f0 = values[0];
  if (w.frequencies >= 2) s.f1 = values[1];
  if (parts.size() > needed) s.amplitude = values[needed - 1];
  if (parts.size() > needed + 1) s.offset = values[needed];
  if (w.wave == Wave::Ramp && parts.size() == needed) s.amplitude = 1.0;
  if ((w.wave == Wave::Sweep && (s.f0 <= 0.0 || s.f1 <= 0.0)) ||
      (w.frequencies == 1 && s.f0 < 0.0)) {
    throw Error("source \"" + text + "\": frequencies must be positive");
  }
  return s;
}

class ConstantSignal : public Signal {
 public:
  explicit ConstantSignal(double v) : value_(static_cast<float>(v)) {}
  void Render(int64_t, int32_t count, float* out) override {
    for (int32_t i = 0; i < count; ++i) out[i] = value_;
  }
  bool streams() const override { return false; }

 private:
  float value_;
};

// A sound file's frames at the render rate, read once for all its channels:
// the first channel's request for a block reads it (converting the rate
// where the file's differs), the others copy it from the buffer. Past the
// end of the data it answers fewer frames.
class FileFrames {
 public:
  explicit FileFrames(const std::string& path) : reader_(path) {}

  SoundReader& reader() { return reader_; }
  void ConvertTo(double rate) {
    if (rate == reader_.rate() || resampler_) return;
    render_rate_ = rate;
    resampler_ = std::make_unique<Resampler>(reader_.rate(), rate, reader_.channels(),
                                             [this](float* out, int64_t frames) { return Pull(out, frames); });
  }
  // Frames counted at the render rate.
  int64_t ToRender(int64_t frames) const {
    return resampler_ ? ResampledLength(frames, reader_.rate(), render_rate_) : frames;
  }
  // Points `frames` at the interleaved frames [clock, clock + count); answers how many the data held.
  int32_t Fetch(int64_t clock, int32_t count, const float** frames) {
    if (clock != fetched_clock_ || count != fetched_count_) {
      buffer_.resize(static_cast<size_t>(count) * static_cast<size_t>(reader_.channels()));
      fetched_ = resampler_ ? Convert(clock, count) : static_cast<int32_t>(reader_.Read(clock, buffer_.data(), count));
      fetched_clock_ = clock;
      fetched_count_ = count;
    }
    *frames = buffer_.data();
    return fetched_;
  }

 private:
  int64_t Pull(float* out, int64_t frames) {
    const int64_t got = reader_.Read(pulled_, out, frames);
    pulled_ += got;
    input_ended_ = input_ended_ || got == 0;
    return got;
  }
  // The converted stream ends where the input's length, converted, ends:
  // the filter's own tail is cut there, and a shortfall is filled with 0.
  int32_t Convert(int64_t clock, int32_t count) {
    int64_t got = resampler_->Read(buffer_.data(), count);
    if (input_ended_) {
      const int64_t end = ResampledLength(pulled_, reader_.rate(), render_rate_);
      const int64_t held = std::max<int64_t>(0, std::min<int64_t>(count, end - clock));
      std::fill(buffer_.begin() + got * reader_.channels(), buffer_.begin() + std::max(got, held) * reader_.channels(),
                0.0f);
      got = held;
    }
    return static_cast<int32_t>(got);
  }

  SoundReader reader_;
  std::unique_ptr<Resampler> resampler_;
  double render_rate_ = 0.0;
  int64_t pulled_ = 0;  // input frames handed to the resampler
  bool input_ended_ = false;
  std::vector<float> buffer_;  // interleaved, at the render rate
  int64_t fetched_clock_ = -1;
  int32_t fetched_count_ = 0;
  int32_t fetched_ = 0;
};

// One channel of a sound file, a block at a time; past its end it feeds 0,
// the static value a silent input has.
class FileSignal : public Signal {
 public:
  explicit FileSignal(const SourceSpec& spec) : FileSignal(std::make_shared<FileFrames>(spec.path), spec) {}
  FileSignal(std::shared_ptr<FileFrames> frames, const SourceSpec& spec) : frames_(std::move(frames)) {
    const int channels = frames_->reader().channels();
    if (spec.channel < 1 || spec.channel > channels) {
      throw Error("source \"" + spec.text + "\": " + spec.path + " has " + std::to_string(channels) +
                  " channel(s); pick one from 1 to " + std::to_string(channels));
    }
    spec_ = spec;
  }
  void Render(int64_t clock, int32_t count, float* out) override {
    int32_t got = 0;
    if (read_ < 0) {
      const float* frames = nullptr;
      got = frames_->Fetch(clock, count, &frames);
      const int32_t channels = frames_->reader().channels();
      const int32_t channel = spec_.channel - 1;
      for (int32_t i = 0; i < got; ++i) out[i] = frames[static_cast<size_t>(i) * channels + channel];
      if (got < count) read_ = clock + got;
    }
    std::fill(out + got, out + count, 0.0f);
  }
  int64_t length() const override { return frames_->ToRender(frames_->reader().header_frames()); }
  double file_rate() const override { return frames_->reader().rate(); }
  int file_channels() const override { return frames_->reader().channels(); }
  int64_t frames_read_at_end() const override { return read_; }
  int64_t promised_frames() const override { return frames_->ToRender(frames_->reader().promised_frames()); }
  void SetRenderRate(double rate) override { frames_->ConvertTo(rate); }
  std::unique_ptr<Signal> OtherChannel(int channel) const override {
    SourceSpec spec = spec_;
    spec.channel = channel;
    spec.channel_chosen = true;
    return std::make_unique<FileSignal>(frames_, spec);
  }

 private:
  std::shared_ptr<FileFrames> frames_;
  SourceSpec spec_;
  int64_t read_ = -1;  // frames the data held, once it has run out
};

// Generators compute each sample from its clock in double precision, so a
// render starts the same wherever the block boundaries fall.
class GeneratorSignal : public Signal {
 public:
  GeneratorSignal(const SourceSpec& spec, double rate, int64_t span, uint64_t seed)
      : spec_(spec), rate_(rate), span_(span > 1 ? span : 1), random_(seed) {}
  void Render(int64_t clock, int32_t count, float* out) override {
    if (spec_.wave == Wave::Noise) {
      RenderNoise(count, out);
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      out[i] = static_cast<float>(spec_.offset + spec_.amplitude * Shape(clock + i));
    }
  }

 private:
  double Cycles(int64_t k, double f) const {
    const double c = static_cast<double>(k) * f / rate_;
    return c - std::floor(c);
  }
  // Noise draws in sequence and needs no clock: a loop of its own, with the
  // generator in registers, where a call and a switch per sample cost more
  // than the draw.
  void RenderNoise(int32_t count, float* out) {
    Random random = random_;
    const double offset = spec_.offset;
    const double amplitude = spec_.amplitude;
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(offset + amplitude * random.bipolar());
    random_ = random;
  }
  double Shape(int64_t k) {
    switch (spec_.wave) {
      case Wave::Sine: return std::sin(kTwoPi * Cycles(k, spec_.f0));
      case Wave::Saw: {
        const double c = Cycles(k, spec_.f0) + 0.5;  // starts at 0, rising
        return 2.0 * (c - std::floor(c)) - 1.0;
      }
      case Wave::Square: return Cycles(k, spec_.f0) < 0.5 ? 1.0 : -1.0;
      case Wave::Noise: break;  // drawn in sequence by RenderNoise
      case Wave::Impulse: return k == 0 ? 1.0 : 0.0;
      case Wave::Sweep: {
        // Exponential sweep from f0 to f1 over the span, then held at f1.
        const double t = static_cast<double>(std::min(k, span_)) / rate_;
        const double length = static_cast<double>(span_) / rate_;
        const double ratio = std::log(spec_.f1 / spec_.f0);
        double phase = std::abs(ratio) < 1e-12
                           ? spec_.f0 * t
                           : spec_.f0 * length / ratio * (std::exp(t / length * ratio) - 1.0);
        if (k > span_) phase += spec_.f1 * static_cast<double>(k - span_) / rate_;
        return std::sin(kTwoPi * (phase - std::floor(phase)));
      }
      case Wave::Ramp: {
        const double last = static_cast<double>(span_ > 1 ? span_ - 1 : 1);
        const double x = static_cast<double>(std::min(k, span_ - 1)) / last;
        return spec_.f0 + (spec_.f1 - spec_.f0) * x;
      }
    }
    return 0.0;
  }

  SourceSpec spec_;
  double rate_;
  int64_t span_;
  Random random_;
};

}  // namespace

bool IsGeneratorOrConstant(const std::string& text) {
  double v = 0.0;
  if (ParseSampleValue(text, &v)) return true;
  return FindWave(SplitColons(text).empty() ? "" : SplitColons(text)[0]) != nullptr;
}

SourceSpec ParseSource(const std::string& text) {
  SourceSpec s;
  s.text = text;
  if (text.empty()) throw Error("empty source; give " + std::string(kForms));
  if (ParseSampleValue(text, &s.constant)) return s;
  const std::vector<std::string> parts = SplitColons(text);
  if (const WaveName* w = FindWave(parts[0])) return ParseGenerator(text, *w, parts);
  s.kind = SourceKind::File;
  s.path = text;
  // "file.wav:2" picks a channel, unless the whole text names a file.
  const size_t colon = text.rfind(':');
  double channel = 0.0;
  if (colon != std::string::npos && ParseNumber(text.substr(colon + 1), &channel) && !FileExists(text) &&
      !IsStreamInput(text)) {
    if (channel < 1 || channel != std::floor(channel)) {
      throw Error("source \"" + text + "\": channel numbers start at 1");
    }
    s.path = text.substr(0, colon);
    s.channel = static_cast<int>(channel);
    s.channel_chosen = true;
  }
  if (!FileExists(s.path) && !IsStreamInput(s.path)) {
    throw Error("source \"" + text + "\": no file " + s.path + "; a source is " + kForms);
  }
  return s;
}

std::unique_ptr<Signal> MakeSignal(const SourceSpec& spec, double rate, int64_t span, uint64_t seed) {
  switch (spec.kind) {
    case SourceKind::Constant: return std::make_unique<ConstantSignal>(spec.constant);
    case SourceKind::File: return std::make_unique<FileSignal>(spec);
    case SourceKind::Generator: return std::make_unique<GeneratorSignal>(spec, rate, span, seed);
  }
  return nullptr;
}

}  // namespace tqhostcli
