// Sample-rate conversion of interleaved sound, streamed block by block through libsoxr.
#include "resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "error.h"
#include "text_format.h"

namespace tqhostcli {

namespace {

// Input frames handed to libsoxr at a time: small enough to keep memory
// flat, large enough that the reader's calls cost little.
constexpr size_t kChunkFrames = 4096;

soxr_t AsSoxr(void* p) { return static_cast<soxr_t>(p); }

}  // namespace

int64_t ResampledLength(int64_t in_frames, double in_rate, double out_rate) {
  if (in_frames < 0) return -1;
  return static_cast<int64_t>(std::llround(static_cast<double>(in_frames) * out_rate / in_rate));
}

Resampler::Resampler(double in_rate, double out_rate, int channels, Pull pull)
    : channels_(channels), pull_(std::move(pull)) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(in_rate, out_rate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
  if (error == nullptr && s != nullptr) {
    error = soxr_set_input_fn(s, &Resampler::Supply, this, kChunkFrames);
  }
  if (error != nullptr || s == nullptr) {
    soxr_delete(s);
    throw Error("cannot convert " + FormatNumber(in_rate) + " Hz to " + FormatNumber(out_rate) +
                " Hz: " + (error != nullptr ? std::string(error) : std::string("libsoxr failed")));
  }
  soxr_ = s;
  chunk_.resize(kChunkFrames * static_cast<size_t>(channels));
}

Resampler::~Resampler() { soxr_delete(AsSoxr(soxr_)); }

size_t Resampler::Supply(void* self, const void** data, size_t requested) {
  Resampler& r = *static_cast<Resampler*>(self);
  *data = r.chunk_.data();  // non-null with 0 frames: the end of the input
  if (r.ended_) return 0;
  const int64_t wanted = static_cast<int64_t>(std::min(requested, kChunkFrames));
  const int64_t got = r.pull_(r.chunk_.data(), wanted);
  if (got <= 0) r.ended_ = true;
  return got > 0 ? static_cast<size_t>(got) : 0;
}

int64_t Resampler::Read(float* out, int64_t frames) {
  int64_t done = 0;
  // libsoxr may answer fewer frames than asked while it fills its pipeline;
  // only a call that gives nothing after the input ended means the end.
  while (done < frames) {
    const size_t got = soxr_output(AsSoxr(soxr_), out + done * channels_, static_cast<size_t>(frames - done));
    if (soxr_error(AsSoxr(soxr_)) != nullptr) throw Error(std::string("resampling: ") + soxr_error(AsSoxr(soxr_)));
    if (got == 0) break;
    done += static_cast<int64_t>(got);
  }
  return done;
}

}  // namespace tqhostcli
