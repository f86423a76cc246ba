// The crew's hand-outs: every stride once, a unit's strides in order and never two at once, errors raised
// after the hand-out, helpers that sleep between hand-outs or never start.
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/crew.h"

namespace tqhostcli {
namespace {

// Helpers on plain threads, as a crew's owner might give them.
struct ThreadLauncher {
  std::vector<std::thread> threads;
  std::function<void(std::function<void()>)> launch() {
    return [this](std::function<void()> f) { threads.emplace_back(std::move(f)); };
  }
  std::function<void()> wait() {
    return [this] {
      for (std::thread& t : threads) t.join();
    };
  }
};

// What the strides of one hand-out did to each unit: strides seen in
// order, and whether two of one unit ever overlapped. The checks' atomics
// are relaxed, so that they order nothing themselves; `state` is plain
// memory, as a module's is, carried from stride to stride and read by the
// caller after the hand-out, which only the crew's own ordering makes safe
// (ThreadSanitizer reports a race where it does not).
struct UnitLog {
  std::atomic<int> busy{0};
  std::atomic<int> next{0};
  std::atomic<bool> out_of_order{false};
  std::atomic<bool> overlapped{false};
  int64_t state = 0;
};

void CheckHandOut(Crew& crew, size_t units, int32_t strides, std::chrono::microseconds work) {
  std::vector<UnitLog> logs(units);
  std::atomic<int> runs{0};
  crew.ForStrides(units, strides, [&](size_t u, int32_t k) {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    UnitLog& log = logs.at(u);
    if (log.busy.fetch_add(1, kRelaxed) != 0) log.overlapped.store(true, kRelaxed);
    if (log.next.load(kRelaxed) != k) log.out_of_order.store(true, kRelaxed);
    log.state = log.state * 3 + k + 1;
    const auto until = std::chrono::steady_clock::now() + work;
    while (std::chrono::steady_clock::now() < until) {
    }
    log.next.store(k + 1, kRelaxed);
    log.busy.fetch_sub(1, kRelaxed);
    runs.fetch_add(1, kRelaxed);
  });
  EXPECT_EQ(runs.load(), static_cast<int>(units) * strides);
  // The state after strides 0 .. strides - 1 in order, worked out apart.
  int64_t expected = 0;
  for (int32_t k = 0; k < strides; ++k) expected = expected * 3 + k + 1;
  for (size_t u = 0; u < units; ++u) {
    SCOPED_TRACE(u);
    EXPECT_EQ(logs[u].state, expected);
    EXPECT_EQ(logs[u].next.load(), strides);
    EXPECT_FALSE(logs[u].out_of_order.load());
    EXPECT_FALSE(logs[u].overlapped.load());
  }
}

TEST(TqhostCrew, EveryStrideOnceInOrderPerUnit) {
  struct Case { int helpers; size_t units; int32_t strides; int work_us; bool spin; };
  const Case cases[] = {
      {0, 3, 4, 0, true},   {1, 1, 8, 5, true},   {1, 2, 1, 0, true},   {1, 8, 8, 20, true},
      {3, 2, 8, 10, true},  {3, 13, 3, 2, true},  {1, 16, 1, 0, true},  {2, 5, 8, 0, true},
      {3, 8, 4, 5, false},  {1, 4, 8, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.helpers << " helpers, " << c.units << " units, " << c.strides << " strides"
                                    << (c.spin ? ", spinning" : ""));
    ThreadLauncher threads;
    Crew crew(c.helpers, 16, c.spin, threads.launch(), threads.wait());
    for (int round = 0; round < 50; ++round) {
      CheckHandOut(crew, c.units, c.strides, std::chrono::microseconds(c.work_us));
    }
  }
}

// Hand-outs further apart than a helper spins: it sleeps and must be woken
// for each. Each unit waits until the other runs too, which only a helper
// awake can make happen (a missed wake-up shows as a unit left alone).
TEST(TqhostCrew, HelpersWokenFromSleep) {
  for (bool spin : {true, false}) {
    SCOPED_TRACE(spin ? "spinning first" : "asleep at once");
    ThreadLauncher threads;
    Crew crew(1, 2, spin, threads.launch(), threads.wait());
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::atomic<int> running{0};
      std::atomic<int> alone{0};
      crew.ForStrides(2, 1, [&](size_t, int32_t) {
        ++running;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running.load() < 2) {
          if (std::chrono::steady_clock::now() > give_up) {
            ++alone;
            break;
          }
          std::this_thread::yield();
        }
      });
      EXPECT_EQ(alone.load(), 0);
    }
  }
}

// A helper whose thread never comes until the crew ends: the caller does
// every stride, and the late helper leaves at once.
TEST(TqhostCrew, CallerAloneWhenHelpersNeverStart) {
  std::vector<std::function<void()>> deferred;
  {
    Crew crew(
        2, 8, true, [&](std::function<void()> f) { deferred.push_back(std::move(f)); },
        [&] {
          for (auto& f : deferred) f();
        });
    for (int round = 0; round < 5; ++round) CheckHandOut(crew, 8, 3, std::chrono::microseconds(0));
  }
  EXPECT_EQ(deferred.size(), 2u);
}

// An error in one stride reaches the caller after the hand-out ends; the
// other units still run, and the crew serves the next hand-out.
TEST(TqhostCrew, ErrorRaisedAfterTheHandOut) {
  ThreadLauncher threads;
  Crew crew(1, 6, true, threads.launch(), threads.wait());
  std::atomic<int> runs{0};
  EXPECT_THROW(crew.ForStrides(6, 2,
                               [&](size_t u, int32_t k) {
                                 ++runs;
                                 if (u == 3 && k == 0) throw std::runtime_error("stride failed");
                               }),
               std::runtime_error);
  EXPECT_EQ(runs.load(), 12);
  CheckHandOut(crew, 6, 2, std::chrono::microseconds(0));
}

}  // namespace
}  // namespace tqhostcli
