// Threads held for one run, handed each level's units through shared counters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace tqhostcli {

// The helpers of a run: each stays inside one task of a thread provider
// (oneTBB's arena) from the crew's start to its end, and between hand-outs
// waits on a counter, spinning for a moment and then asleep. A task
// library hands work to a sleeping thread in several microseconds, and
// wakes it in tens on a virtual machine; a level of small blocks, or the
// start of every span, holds about as much work, so that a fresh hand-out
// each time ate much of the gain of a second core.
//
// A hand-out is a set of units, each run in strides one after another. A
// thread claims a stride of the free unit with the most strides left (on
// a tie, one it ran last, whose state is in its core's cache), so that
// the units move on together and a core that falls behind leaves its
// units to the other at the next stride, rather than all threads waiting
// for the last unit at the end.
//
// Trade-off: a helper spins for up to kSpinMicroseconds after each
// hand-out, burning its core, so that the next one finds it awake. A crew
// with more threads than the machine has cores does not spin: a spinning
// thread there takes the core of one with work.
class Crew {
 public:
  // Starts `helpers` helpers through `launch`, which runs its argument on
  // another thread (or, when it has none, not before `wait` runs); `wait`
  // returns when every launched helper has returned. Room for hand-outs of
  // up to `max_units` units. A helper's work never waits for work of the
  // thread provider that a waiting helper could take (`launch` isolates it
  // where the provider lets tasks be taken while one waits). `spin`: wait
  // for work by spinning first (false when the threads outnumber the cores).
  Crew(int helpers, size_t max_units, bool spin, const std::function<void(std::function<void()>)>& launch,
       std::function<void()> wait);
  // Tells the helpers to leave and waits for them.
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs `run(u, k)` for every unit u < `units` and stride k < `strides`,
  // each unit's strides in order and never two of one unit at once; the
  // caller works too and returns when all are done; an error thrown by
  // `run` is raised here once every stride has ended. Called only by the
  // thread that made the crew, never from `run`.
  void ForStrides(size_t units, int32_t strides, const std::function<void(size_t, int32_t)>& run);

 private:
  struct alignas(64) Claim {
    std::atomic<int32_t> done{0};  // strides run, or kHeld while a thread runs one
    std::atomic<int32_t> slot{-1}; // the thread that ran the last one
  };
  static constexpr int32_t kHeld = -1;
  static constexpr std::chrono::microseconds kSpinMicroseconds{100};

  void Help(int32_t slot);
  // Tells the helpers to leave and waits for them.
  void Leave();
  // The next hand-out's generation, or `seen` once the crew ends.
  uint64_t AwaitWork(uint64_t seen);
  // Runs strides of the hand-out until none is free.
  void Work(int32_t slot);
  // A free unit with strides left, claimed, and its next stride; -1 when none.
  int ClaimStride(int32_t slot, int32_t* stride);

  std::vector<Claim> claims_;
  std::chrono::microseconds spin_;
  size_t units_ = 0;
  int32_t strides_ = 0;
  const std::function<void(size_t, int32_t)>* run_ = nullptr;
  alignas(64) std::atomic<uint64_t> generation_{0};  // hand-outs so far
  std::atomic<bool> active_{false};                  // a hand-out is open
  std::atomic<bool> over_{false};                    // the crew ends
  alignas(64) std::atomic<int> inside_{0};           // helpers looking at the hand-out
  std::atomic<int> sleepers_{0};
  std::mutex sleep_mutex_;
  std::condition_variable wake_;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;  // the first error a stride threw, raised again by the caller
  std::function<void()> wait_;
};

}  // namespace tqhostcli
