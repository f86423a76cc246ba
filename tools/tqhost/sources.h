// Signals fed into module inputs: sound files, generators and constants.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace tqhostcli {

enum class SourceKind { Constant, File, Generator };
enum class Wave { Sine, Saw, Square, Noise, Impulse, Sweep, Ramp };

// A source as written: "voice.wav:2", "sine:440:0.5:0.1", "sweep:20:20000", "5V".
struct SourceSpec {
  SourceKind kind = SourceKind::Constant;
  std::string text;
  double constant = 0.0;      // sample value of a constant
  std::string path;           // sound file, a FIFO, or "-" for standard input
  int channel = 1;            // from 1
  bool channel_chosen = false;  // written as "file.wav:N"
  Wave wave = Wave::Sine;
  double f0 = 0.0;            // frequency; sweep start; ramp start value
  double f1 = 0.0;            // sweep end; ramp end value
  double amplitude = 0.5;     // 5 V, a usual audio level
  double offset = 0.0;
};

// Parses a source; throws Error listing the forms allowed.
SourceSpec ParseSource(const std::string& text);
// True when `text` names a generator or a constant rather than a file.
bool IsGeneratorOrConstant(const std::string& text);

// A source ready to render. Files and generators stream; a file turns static
// (0) at its end; constants are static throughout.
class Signal {
 public:
  virtual ~Signal() = default;
  // Writes samples [clock, clock + count) into `out`.
  virtual void Render(int64_t clock, int32_t count, float* out) = 0;
  // Samples until the signal ends (-1: never; constants and generators).
  virtual int64_t length() const { return -1; }
  virtual bool streams() const { return true; }
  // Sample rate of a file, 0 for the others.
  virtual double file_rate() const { return 0.0; }
  // Channels of a file, 0 for the others.
  virtual int file_channels() const { return 0; }
  // Frames a file held when its data ran out, or -1 while it has not.
  virtual int64_t frames_read_at_end() const { return -1; }
  // Frames a file's header claims beyond what it holds, or -1.
  virtual int64_t promised_frames() const { return -1; }
  // Sets the rate the render runs at: a file at another rate is converted
  // to it from then on, and its lengths count frames at that rate. Called
  // once, before the first Render; the others ignore it.
  virtual void SetRenderRate(double /*rate*/) {}
  // Channel `channel` (from 1) of the same file as a signal of its own that
  // shares this one's reading, so that a pipe is read once and each block
  // is read and converted once for all channels; nullptr for the others.
  // Signals of one file render the same blocks in turn.
  virtual std::unique_ptr<Signal> OtherChannel(int /*channel*/) const { return nullptr; }
};

// Opens the source: files and standard input ("-") stream a block at a time
// (Error with the reader's message);
// sweeps and ramps span `span` samples.
std::unique_ptr<Signal> MakeSignal(const SourceSpec& spec, double rate, int64_t span, uint64_t seed);

}  // namespace tqhostcli
