// Threads held for one run: the hand-out of strides of units, and the helpers' wait between hand-outs.
#include "engine/crew.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TQ_SPIN_PAUSE() _mm_pause()
#else
#define TQ_SPIN_PAUSE() ((void)0)
#endif

// The thread checker does not see inside an uninstrumented oneTBB: the
// crew tells it that its making happens before each helper runs, and each
// helper's end before the crew is taken down.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define TQ_TSAN_ACQUIRE(addr) __tsan_acquire(addr)
#define TQ_TSAN_RELEASE(addr) __tsan_release(addr)
#else
#define TQ_TSAN_ACQUIRE(addr) ((void)(addr))
#define TQ_TSAN_RELEASE(addr) ((void)(addr))
#endif

namespace tqhostcli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPausesBetweenClockReads = 64;

// Spins until `ready()` or until `spin` has passed; whether it is ready.
template <typename Ready>
bool SpinFor(Ready ready, std::chrono::microseconds spin) {
  const Clock::time_point until = Clock::now() + spin;
  for (int i = 1; !ready(); ++i) {
    TQ_SPIN_PAUSE();
    if (i % kPausesBetweenClockReads == 0 && Clock::now() > until) return false;
  }
  return true;
}

// Waits until `ready()`: spinning for `spin`, then yielding the core between looks.
template <typename Ready>
void SpinUntil(Ready ready, std::chrono::microseconds spin) {
  if (SpinFor(ready, spin)) return;
  while (!ready()) std::this_thread::yield();
}

}  // namespace

Crew::Crew(int helpers, size_t max_units, bool spin, const std::function<void(std::function<void()>)>& launch,
           std::function<void()> wait)
    : claims_(max_units), spin_(spin ? kSpinMicroseconds : std::chrono::microseconds(0)), wait_(std::move(wait)) {
  TQ_TSAN_RELEASE(this);
  try {
    for (int32_t slot = 1; slot <= helpers; ++slot) launch([this, slot] { Help(slot); });
  } catch (...) {
    Leave();  // the helpers launched so far
    throw;
  }
}

Crew::~Crew() { Leave(); }

void Crew::Leave() {
  over_.store(true);
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
  }
  wake_.notify_all();
  wait_();
  TQ_TSAN_ACQUIRE(this);
}

void Crew::Help(int32_t slot) {
  TQ_TSAN_ACQUIRE(this);
  for (uint64_t seen = 0;;) {
    const uint64_t next = AwaitWork(seen);
    if (next == seen) {
      TQ_TSAN_RELEASE(this);
      return;
    }
    seen = next;
    // Counted in before looking: the caller closes a hand-out only when no
    // helper is inside it, so that it never changes the claims under one.
    inside_.fetch_add(1);
    if (active_.load()) Work(slot);
    inside_.fetch_sub(1);
  }
}

uint64_t Crew::AwaitWork(uint64_t seen) {
  auto news = [this, seen] { return over_.load() || generation_.load() != seen; };
  if (!SpinFor(news, spin_)) {
    std::unique_lock<std::mutex> lock(sleep_mutex_);
    // Counted before the last look, and the caller counts sleepers after
    // opening a hand-out: one of the two sees the other.
    sleepers_.fetch_add(1);
    wake_.wait(lock, news);
    sleepers_.fetch_sub(1);
  }
  return over_.load() ? seen : generation_.load(std::memory_order_acquire);
}

int Crew::ClaimStride(int32_t slot, int32_t* stride) {
  for (;;) {
    int best = -1;
    int32_t best_done = strides_;
    bool best_mine = false;
    for (size_t u = 0; u < units_; ++u) {
      const int32_t done = claims_[u].done.load(std::memory_order_acquire);
      if (done == kHeld || done >= strides_) continue;
      const bool mine = claims_[u].slot.load(std::memory_order_relaxed) == slot;
      if (done < best_done || (done == best_done && mine && !best_mine)) {
        best = static_cast<int>(u);
        best_done = done;
        best_mine = mine;
      }
    }
    if (best < 0) return -1;
    int32_t expected = best_done;
    if (claims_[static_cast<size_t>(best)].done.compare_exchange_strong(expected, kHeld,
                                                                         std::memory_order_acquire)) {
      *stride = best_done;
      return best;
    }
  }
}

void Crew::Work(int32_t slot) {
  int32_t stride = 0;
  for (int u; (u = ClaimStride(slot, &stride)) >= 0;) {
    Claim& claim = claims_[static_cast<size_t>(u)];
    try {
      (*run_)(static_cast<size_t>(u), stride);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    claim.slot.store(slot, std::memory_order_relaxed);
    claim.done.store(stride + 1, std::memory_order_release);
  }
}

void Crew::ForStrides(size_t units, int32_t strides, const std::function<void(size_t, int32_t)>& run) {
  for (size_t u = 0; u < units; ++u) {
    claims_[u].done.store(0, std::memory_order_relaxed);
    claims_[u].slot.store(-1, std::memory_order_relaxed);
  }
  units_ = units;
  strides_ = strides;
  run_ = &run;
  active_.store(true);
  generation_.fetch_add(1);
  if (sleepers_.load() > 0) {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    wake_.notify_all();
  }
  Work(0);
  // Nothing left to claim. Closed, a helper that comes in finds nothing to
  // do; the hand-out is over when the helpers inside have left, the last
  // strides they claimed done.
  active_.store(false);
  SpinUntil([&] { return inside_.load() == 0; }, spin_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace tqhostcli
