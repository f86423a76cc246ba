// Drives one module library's instances block by block from whole arrays, as tqhost render does.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tqhost/instance.h"
#include "tqhost/library.h"

namespace tqpy {

// One audio input's source for a call: an array (streams) or a constant (static).
struct InputFeed {
  // Samples of this input, channel after channel; null: the input is static.
  const float* samples = nullptr;
  // Distance in floats between one channel's samples and the next channel's;
  // 0 when one array feeds every channel.
  int64_t channel_stride = 0;
};

// A value change at a sample of the coming call.
struct TimedChange {
  int64_t offset = 0;  // samples from the start of the call
  int32_t pin = -1;
  double value = 0.0;
};

// Owns a loaded library and one lean instance (no checks) per channel. The
// first call opens the instances with the statuses its inputs give (an array
// streams, anything else is static) and writes the settings after open; later
// calls post status changes and value changes at the clock where they take
// effect, as the host does for a patch. Blocks follow the sample clock's grid
// of the block size, so that calls in multiples of the block size cut the
// signal exactly as one long call would. A sleeping module's outputs hold
// their last value.
//
// Not thread safe: one thread at a time per driver. Different drivers may run
// on different threads at once.
class ModuleDriver {
 public:
  // Loads `path`; throws tqhostcli::Error when it cannot be loaded or opened,
  // or when the rate is not one tqhost takes (kLowestRate to kHighestRate Hz)
  // or the block size not 1 to 8192.
  ModuleDriver(const std::string& path, double sample_rate, int32_t block_size);
  ~ModuleDriver();
  ModuleDriver(const ModuleDriver&) = delete;
  ModuleDriver& operator=(const ModuleDriver&) = delete;

  // The pin table (of a probe instance that stays open for look-ups).
  const tqhostlib::Instance& pins() const { return *probe_; }
  const std::string& module_name() const { return name_; }
  double sample_rate() const { return rate_; }
  int32_t block_size() const { return block_; }
  // Samples processed since the instances were opened.
  int64_t clock() const { return clock_; }
  int32_t channels() const { return channels_; }

  // Pin index of a pin reference ("Type", "Input#1", "3"); throws
  // tqhostcli::Error naming the inputs and the nearest match.
  int32_t ResolveInput(const std::string& ref) const;
  // The value a text gives a pin (list label, number, "5V"); throws
  // tqhostcli::Error saying what the pin accepts. `warning` is set for a value
  // outside the pin's range.
  double ParseValue(int32_t pin, const std::string& text, std::string* warning) const;

  // Sets the number of channels; allowed before the first call after a reset
  // (or for the same number). Throws tqhostcli::Error otherwise, changing nothing.
  void SetChannels(int32_t channels);
  // Throws tqhostcli::Error when the coming call cannot run: `samples` beyond
  // the sample clock's reach, or a change in `changes` for an audio input
  // that `streamed` (the pins fed by arrays) names. Called before the Set*
  // calls below, so that a refused call leaves the driver as it was.
  void CheckCall(int64_t samples, const std::vector<int32_t>& streamed,
                 const std::vector<TimedChange>& changes) const;
  // Sets an input to a constant from the coming call on: an audio input turns
  // static at that value, another pin takes the value.
  void SetValue(int32_t pin, double value);
  // Feeds an audio input from an array in the coming call (it streams).
  void SetStream(int32_t pin, const InputFeed& feed);
  // Changes at samples of the coming call; audio pins among them are static
  // (see CheckCall).
  void SetChanges(std::vector<TimedChange> changes);

  // Processes `samples` of every channel: audio inputs from their arrays or
  // constants, audio outputs into `outputs` (one pointer per audio output pin,
  // each `channels() * samples` floats, channel after channel). An audio input
  // fed by an array in the previous call and by none now turns static at 0, as
  // a sound file does at its end. Callable without the interpreter lock.
  // The arrays of the call are let go on return, also when it throws.
  void Process(int64_t samples, const std::vector<float*>& outputs);

  // Closes the instances; the next call opens fresh ones with every input at
  // its default.
  void Reset();

  // Audio output pins, in pin order.
  const std::vector<int32_t>& output_pins() const { return outputs_; }

 private:
  struct Feed;
  struct Channel;

  void Open();
  void PostChanges();
  void RunBlocks(int64_t samples, const std::vector<float*>& outputs);
  // Forgets the arrays and steps of the call (which end with it).
  void EndCall(int64_t samples);
  void FillInputs(Channel& ch, int32_t channel, int64_t pos, int32_t n);
  void ProcessBlock(Channel& ch, int32_t channel, int64_t pos, int32_t n, int64_t total,
                    const std::vector<float*>& outputs);

  std::unique_ptr<tqhostlib::Library> library_;
  std::unique_ptr<tqhostlib::Instance> probe_;
  std::string name_;   // as the module tells it
  std::string label_;  // in messages: as tqhost names an instance of the file
  double rate_;
  int32_t block_;
  int32_t channels_ = 1;
  bool opened_ = false;
  int64_t clock_ = 0;
  std::vector<Feed> feeds_;           // one per audio input
  std::vector<int32_t> outputs_;      // audio output pins
  std::vector<std::pair<int32_t, double>> values_;  // non-audio settings not yet delivered
  std::map<int32_t, double> settings_;  // non-audio pins: the value they hold (or will at the next call)
  std::vector<TimedChange> changes_;  // of the coming call, sorted by offset
  std::vector<std::unique_ptr<Channel>> instances_;
};

}  // namespace tqpy
