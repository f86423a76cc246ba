// A module instance set up for a benchmark: 48 kHz, a chosen block, inputs from fixed-seed noise or constants.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tqhost/instance.h"
#include "tqhost/library.h"
#include "tqhost/single_entry_instance.h"

namespace tqbench {

constexpr float kSampleRate = 48000.0f;

// One audio input: noise uniform in [lo, hi] (streaming), or the constant lo (static) when lo == hi.
struct AudioInput {
  int32_t pin;
  float lo;
  float hi;
  bool streaming() const { return lo != hi; }
};

// One non-audio input (a list choice or a parameter) and the value it is set to.
struct Setting {
  int32_t pin;
  double value;
};

// What a benchmark case feeds a module.
struct Inputs {
  std::vector<Setting> settings;
  std::vector<AudioInput> audio;
};

// A deterministic noise source (a 32-bit linear congruential generator), so
// every run and every path sees the same input samples.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  float Next(float lo, float hi) {
    state_ = state_ * 1664525u + 1013904223u;
    const float unit = static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f);
    return lo + (hi - lo) * unit;
  }

 private:
  uint32_t state_;
};

// The library of a built module, loaded once per process.
tqhostlib::Library* LoadModule(const std::string& name);

// An open instance whose inputs are set and whose process function has
// settled (its first blocks are run). Host checks are off.
class Hosted {
 public:
  Hosted(const std::string& module, int32_t block, const Inputs& inputs, uint32_t seed = 1);
  bool ok() const { return instance_ != nullptr; }
  tqhostlib::Instance& instance() { return *instance_; }
  int32_t block() const { return block_; }

  // One block through the host library's lean path: events, stretches, process calls.
  void HostBlock() { instance_->process_block(block_); }
  // One call of the current process function on the buffers the host handed over.
  void DirectBlock() {
    if (single_entry_ != nullptr) {
      single_entry_->process_block(single_entry_, 0, block_);
    } else {
      direct_(object_, 0, block_);
    }
  }
  // Re-reads the current process function (after the module changed it).
  void Refresh();

 private:
  std::unique_ptr<tqhostlib::Instance> instance_;
  int32_t block_;
  TQProcessFunction direct_ = nullptr;
  void* object_ = nullptr;
  TQMainRecord* single_entry_ = nullptr;
};

}  // namespace tqbench
