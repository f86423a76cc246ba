// Sample-rate conversion of interleaved sound, streamed block by block through libsoxr.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

namespace tqhostcli {

// Frames a stream of `in_frames` at `in_rate` holds once converted to
// `out_rate` (rounded to the nearest frame); -1 stays -1 (length unknown).
int64_t ResampledLength(int64_t in_frames, double in_rate, double out_rate);

// Converts interleaved float frames from one rate to another with libsoxr's
// very-high-quality recipe (28-bit, linear phase), on the calling thread
// only. The same input gives the same bits on one machine; libsoxr picks its
// vector code by processor, so other machines may differ in the last bits.
// It pulls its input through
// `pull` as it needs it, a bounded chunk at a time, so memory stays flat
// however long the sound is; the output is aligned in time with the input
// (the filter's delay is taken off) and its tail is flushed at the end.
// Trade-off: the very-high-quality filter (28-bit precision, its pass band
// 91% of the lower Nyquist frequency: 20 kHz at 44.1 kHz) costs more CPU than
// libsoxr's default one: next to a light module it can cost as much as the render.
// One thread uses a Resampler.
class Resampler {
 public:
  // Reads up to `frames` interleaved input frames into `out`; answers the
  // frames read, 0 at the end of the input.
  using Pull = std::function<int64_t(float* out, int64_t frames)>;

  // Throws Error when libsoxr refuses the rates.
  Resampler(double in_rate, double out_rate, int channels, Pull pull);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Writes up to `frames` converted interleaved frames into `out`; answers
  // the frames written, fewer than asked only once the input has run out.
  int64_t Read(float* out, int64_t frames);

 private:
  static size_t Supply(void* self, const void** data, size_t requested);

  void* soxr_ = nullptr;  // soxr_t
  int channels_;
  Pull pull_;
  std::vector<float> chunk_;  // the input chunk libsoxr is reading
  bool ended_ = false;
};

}  // namespace tqhostcli
