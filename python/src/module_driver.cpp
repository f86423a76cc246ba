// Drives one module library's instances block by block from whole arrays, as tqhost render does.
#include "module_driver.h"

#include <algorithm>
#include <cmath>

#include "error.h"
#include "modules.h"
#include "pins.h"
#include "render.h"
#include "text_format.h"
#include "tqhost/pin_text.h"
#include "values.h"

namespace tqpy {

namespace {

// The host's sample clock is 32 bits; a longer run would wrap it.
constexpr int64_t kClockLimit = 0x7FFFFFFFll;

}  // namespace

// An audio input: its constant (when static), this call's array and steps,
// and the status the instances were last told.
struct ModuleDriver::Feed {
  // The audio input pin this feed serves; Reset fills it from the probe's pin table.
  int32_t pin = -1;
  double value = 0.0;       // constant value at the start of the coming call
  bool value_changed = false;
  InputFeed stream;         // samples != null: streams in the coming call
  std::vector<std::pair<int64_t, double>> steps;  // (offset, value) in the coming call
  // The status the instances last heard for this pin; PostChanges compares it with this call's
  // feed to decide which status to post.
  int32_t posted = ST_STATIC;
  bool streams() const { return stream.samples != nullptr; }
};

struct ModuleDriver::Channel {
  std::unique_ptr<tqhostlib::Instance> instance;
};

// The probe instance opened here is kept for pin look-ups; channel instances are opened only by
// the first call that processes samples.
ModuleDriver::ModuleDriver(const std::string& path, double sample_rate, int32_t block_size)
    : rate_(sample_rate), block_(block_size) {
  // The rates and block sizes tqhost takes: modules are built and tested for these.
  if (!tqhostcli::InRateSpan(sample_rate) ||
      sample_rate != std::floor(sample_rate)) {
    throw tqhostcli::Error("sample rate " + tqhostcli::FormatNumber(sample_rate) +
                           ": the sample rate must be a whole number from " +
                           tqhostcli::FormatNumber(tqhostcli::kLowestRate) + " to " +
                           tqhostcli::FormatNumber(tqhostcli::kHighestRate) + " Hz, as tqhost's --rate takes");
  }
  if (block_size < 1 || block_size > 8192) {
    throw tqhostcli::Error("block size " + std::to_string(block_size) + ": the block size must be from 1 to 8192");
  }
  library_ = tqhostcli::LoadModule(path);
  tqhostlib::InstanceConfig config;
  config.sample_rate = static_cast<float>(rate_);
  config.block_size = block_;
  config.checks = false;
  // Samples a sleeping module is not called for hold its outputs' last value.
  config.hold_outputs = true;
  probe_ = tqhostcli::OpenInstance(*library_, config);
  name_ = probe_->info().name;
  // Messages name the module as tqhost render names its one instance.
  label_ = tqhostcli::InstanceNameFor(path);
  // Reset builds the feeds, the output list and the default settings from the probe's pin table.
  Reset();
}

ModuleDriver::~ModuleDriver() {
  // Instances close before their library unloads.
  instances_.clear();
  probe_.reset();
}

int32_t ModuleDriver::ResolveInput(const std::string& ref) const {
  // Only input pins are accepted; the label makes messages read as tqhost's would for this file.
  return tqhostcli::ResolvePin(*probe_, label_, ref, tqhostcli::PinRole::Input);
}

double ModuleDriver::ParseValue(int32_t pin, const std::string& text, std::string* warning) const {
  return tqhostcli::ParsePinValue(probe_->pin(pin), label_ + "." + tqhostcli::PinLabel(*probe_, pin), text, warning);
}

void ModuleDriver::SetChannels(int32_t channels) {
  // The same count passes even after opening, so repeated calls with an unchanged channel count
  // are accepted.
  if (channels == channels_) return;
  if (channels < 1) throw tqhostcli::Error("at least one channel is needed");
  if (opened_) {
    throw tqhostcli::Error("the instances run " + std::to_string(channels_) + " channel(s), not " +
                        std::to_string(channels) + "; call reset() to change the number of channels");
  }
  channels_ = channels;
}

void ModuleDriver::SetValue(int32_t pin, double value) {
  for (Feed& f : feeds_) {
    if (f.pin != pin) continue;
    // value_changed marks the pin for a one-off status at the next call when it leaves an array or
    // its constant differs; setting 0.5 twice marks nothing the second time.
    if (f.streams() || f.value != value) f.value_changed = true;
    f.value = value;
    // Clearing the stream makes a constant win over an array given earlier for the same call.
    f.stream = InputFeed{};
    return;
  }
  // An unchanged setting is not sent again: a host only reports changes.
  const auto known = settings_.find(pin);
  // Before the instances open every setting is queued, since Open writes all of values_ right
  // after open.
  if (opened_ && known != settings_.end() && known->second == value) return;
  settings_[pin] = value;
  // Queued settings are delivered once, by Open or PostChanges, and RunBlocks then clears them.
  values_.push_back({pin, value});
}

void ModuleDriver::SetStream(int32_t pin, const InputFeed& feed) {
  for (Feed& f : feeds_) {
    // A pin that is not an audio input matches no feed and is ignored.
    if (f.pin == pin) f.stream = feed;
  }
}

void ModuleDriver::CheckCall(int64_t samples, const std::vector<int32_t>& streamed,
                             const std::vector<TimedChange>& changes) const {
  // At clock kClockLimit - 10, a call of 11 samples is refused while one of 10 still fits.
  if (clock_ + samples > kClockLimit) {
    throw tqhostcli::Error("this call would take the clock past " + std::to_string(kClockLimit) +
                           " samples, more than the host's sample clock counts; call reset() to start again at 0");
  }
  for (const TimedChange& c : changes) {
    // An audio input cannot be both streamed and stepped, since FillInputs reads only the array
    // when one is given.
    if (std::find(streamed.begin(), streamed.end(), c.pin) != streamed.end()) {
      throw tqhostcli::Error(label_ + "." + tqhostcli::PinLabel(*probe_, c.pin) +
                             " is fed by an array; it cannot also be set");
    }
  }
}

void ModuleDriver::SetChanges(std::vector<TimedChange> changes) {
  // The stable sort keeps the given order of changes at the same offset, so the one given later
  // ends as the value for audio buffers and for settings_.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const TimedChange& a, const TimedChange& b) { return a.offset < b.offset; });
  for (Feed& f : feeds_) f.steps.clear();
  for (const TimedChange& c : changes) {
    for (Feed& f : feeds_) {
      if (f.pin == c.pin) f.steps.push_back({c.offset, c.value});
    }
    // settings_ records the value a non-audio pin will hold after this call, so a later SetValue
    // with that value is not sent again.
    if (!probe_->pin(c.pin).is_audio()) settings_[c.pin] = c.value;
  }
  changes_ = std::move(changes);
}

void ModuleDriver::Open() {
  // Every channel instance uses the probe's configuration, rate, block size and held outputs
  // included.
  tqhostlib::InstanceConfig config = probe_->config();
  instances_.clear();
  for (int32_t c = 0; c < channels_; ++c) {
    auto ch = std::make_unique<Channel>();
    ch->instance = tqhostlib::Instance::Create(*library_, config);
    if (!ch->instance || !ch->instance->valid()) throw tqhostcli::Error(label_ + ": the module made no instance");
    tqhostlib::Instance& inst = *ch->instance;
    // The initial status follows this call's feeds: an audio input with an array starts streaming,
    // any other starts static.
    for (const Feed& f : feeds_) inst.set_initial_status(f.pin, f.streams() ? ST_STREAMING : ST_STATIC);
    inst.open();
    // Settings reach the module with its first status report at clock 0.
    for (const auto& v : values_) inst.write_value(v.first, v.second);
    for (const TimedChange& t : changes_) {
      if (inst.pin(t.pin).is_audio()) {
        // An audio step at offset 0 needs no status, as the buffer carries it from the first
        // sample; later steps get a one-off status at the offset where FillInputs switches the
        // value.
        if (t.offset > 0) inst.post_status(static_cast<uint32_t>(t.offset), t.pin, ST_ONE_OFF);
      } else if (t.offset == 0) {
        inst.write_value(t.pin, t.value);
      } else {
        inst.post_value(static_cast<uint32_t>(t.offset), t.pin, t.value, ST_ONE_OFF);
      }
    }
    instances_.push_back(std::move(ch));
  }
  // posted now matches what the instances were opened with, so PostChanges posts only later
  // differences.
  for (Feed& f : feeds_) f.posted = f.streams() ? ST_STREAMING : ST_STATIC;
  opened_ = true;
}

void ModuleDriver::PostChanges() {
  // CheckCall keeps clock_ plus the call within kClockLimit, so the cast fits the host's 32-bit
  // clock.
  const uint32_t now = static_cast<uint32_t>(clock_);
  for (auto& ch : instances_) {
    tqhostlib::Instance& inst = *ch->instance;
    for (const Feed& f : feeds_) {
      // Status at the call's start: an array given now but not before turns streaming, an array
      // dropped turns static, and a changed constant posts a one-off.
      if (f.streams() && f.posted != ST_STREAMING) {
        inst.post_status(now, f.pin, ST_STREAMING);
      } else if (!f.streams() && f.posted == ST_STREAMING) {
        inst.post_status(now, f.pin, ST_STATIC);
      } else if (!f.streams() && f.value_changed) {
        inst.post_status(now, f.pin, ST_ONE_OFF);
      }
    }
    // Queued settings take effect at the first sample of this call; timed changes follow at clock_
    // + offset.
    for (const auto& v : values_) inst.post_value(now, v.first, v.second, ST_ONE_OFF);
    for (const TimedChange& t : changes_) {
      // With clock 128 and offset 5 the time stamp is 133.
      const uint32_t at = static_cast<uint32_t>(clock_ + t.offset);
      if (inst.pin(t.pin).is_audio()) {
        inst.post_status(at, t.pin, ST_ONE_OFF);
      } else {
        inst.post_value(at, t.pin, t.value, ST_ONE_OFF);
      }
    }
  }
  for (Feed& f : feeds_) f.posted = f.streams() ? ST_STREAMING : ST_STATIC;
}

void ModuleDriver::FillInputs(Channel& ch, int32_t channel, int64_t pos, int32_t n) {
  for (const Feed& f : feeds_) {
    float* b = ch.instance->buffer(f.pin);
    if (f.streams()) {
      // The source is this channel's row advanced by pos; with stride 0 every channel reads the
      // same samples.
      const float* src = f.stream.samples + f.stream.channel_stride * channel + pos;
      std::copy(src, src + n, b);
      continue;
    }
    // Steps are replayed from the start of the call for each block. With value 0.5, steps (10,
    // 1.0) and (30, 2.0), and a block of 16 at pos 16, the first step fills nothing, the second
    // fills b[0..14) with 1.0, then b[14..16) gets 2.0.
    double value = f.value;
    int32_t k = 0;
    for (const auto& step : f.steps) {
      if (step.first >= pos + n) break;
      // Steps before this block clamp to 0, so they fill nothing and only advance the value.
      const int32_t until = static_cast<int32_t>(std::max<int64_t>(step.first - pos, 0));
      std::fill(b + k, b + std::max(k, until), static_cast<float>(value));
      k = std::max(k, until);
      value = step.second;
    }
    std::fill(b + k, b + n, static_cast<float>(value));
  }
}

void ModuleDriver::ProcessBlock(Channel& ch, int32_t channel, int64_t pos, int32_t n, int64_t total,
                                const std::vector<float*>& outputs) {
  tqhostlib::Instance& inst = *ch.instance;
  FillInputs(ch, channel, pos, n);
  inst.process_block(n);
  for (size_t o = 0; o < outputs_.size(); ++o) {
    const float* b = inst.buffer(outputs_[o]);
    // Output o of channel c starts at c * total floats, matching the channel-after-channel layout
    // of the caller's arrays.
    std::copy(b, b + n, outputs[o] + total * channel + pos);
  }
}

void ModuleDriver::Process(int64_t samples, const std::vector<float*>& outputs) {
  try {
    RunBlocks(samples, outputs);
  } catch (...) {
    EndCall(0);
    throw;
  }
  EndCall(samples);
}

void ModuleDriver::RunBlocks(int64_t samples, const std::vector<float*>& outputs) {
  // A call of zero samples neither opens nor posts anything, and queued settings stay queued for
  // the next call.
  if (samples > 0) {
    if (!opened_) {
      Open();
    } else {
      PostChanges();
    }
    // Open or PostChanges has delivered the settings to every channel, so they are dropped here.
    values_.clear();
    for (int32_t c = 0; c < channels_; ++c) {
      Channel& ch = *instances_[static_cast<size_t>(c)];
      for (int64_t pos = 0; pos < samples;) {
        // Blocks on the clock's grid: a call that ends mid-block leaves the
        // rest of that block to the next call.
        const int64_t to_grid = block_ - (clock_ + pos) % block_;
        const int32_t n = static_cast<int32_t>(std::min(to_grid, samples - pos));
        ProcessBlock(ch, c, pos, n, samples, outputs);
        pos += n;
      }
    }
    // The clock advances once per call, after every channel has run the same span.
    clock_ += samples;
  }
}

void ModuleDriver::EndCall(int64_t samples) {
  for (Feed& f : feeds_) {
    // After a run, the last step becomes the constant for the next call.
    if (!f.steps.empty() && samples > 0) f.value = f.steps.back().second;
    if (f.streams() && samples > 0) f.value = 0.0;  // an array that is not given again ends like a sound file
    if (samples > 0) f.value_changed = false;
    f.steps.clear();
    f.stream = InputFeed{};
  }
  changes_.clear();
}

void ModuleDriver::Reset() {
  instances_.clear();
  // Clearing opened_ lets SetChannels change the count and makes the next call run Open with fresh
  // instances.
  opened_ = false;
  clock_ = 0;
  feeds_.clear();
  outputs_.clear();
  values_.clear();
  changes_.clear();
  settings_.clear();
  for (int32_t i = 0; i < probe_->pin_count(); ++i) {
    const tqhostlib::PinInfo& p = probe_->pin(i);
    if (!p.is_audio()) {
      // Non-audio inputs start holding their default, so setting the default after open is not
      // sent.
      if (!p.is_output()) settings_[i] = tqhostlib::DefaultSampleValue(p);
      continue;
    }
    // Audio outputs are collected in pin order, and every audio input gets a feed starting at its
    // default.
    if (p.is_output()) {
      outputs_.push_back(i);
    } else {
      Feed f;
      f.pin = i;
      f.value = tqhostlib::DefaultSampleValue(p);
      feeds_.push_back(f);
    }
  }
}

}  // namespace tqpy
