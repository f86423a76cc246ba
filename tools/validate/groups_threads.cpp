// Threads: many instances side by side on their own threads while other threads make requests, checked against lone runs.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "groups.h"
#include "tqhost/gui_instance.h"

namespace tqvalidate {

namespace {

constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 88200.0f, 8000.0f, 192000.0f, 32000.0f};
constexpr int32_t kBlockSizes[] = {64, 17, 256, 1, 128, 33, 512, 7};
constexpr int kBlocksQuick = 1000;
constexpr int kBlocksFull = 4000;

// What makes one instance its own: rate, block size, and the seed of its
// inputs and settings.
struct Plan {
  float rate = 44100.0f;
  int32_t block = 64;
  uint64_t seed = 0;
  int blocks = 0;
};

std::string Describe(size_t index, const Plan& plan) {
  return "instance " + std::to_string(index) + " (" + std::to_string(static_cast<int>(plan.rate)) + " Hz, block " +
         std::to_string(plan.block) + ")";
}

// One instance as the threads share it: the lock keeps its calls one at a
// time whichever thread makes them; `probe` is null before the instance is
// made and after it is closed.
struct Slot {
  std::mutex lock;
  std::unique_ptr<CheckedInstance> probe;
  std::vector<uint64_t> hashes;  // the output bits of every block
  std::string finding;
};

// FNV-1a over the bits of a block's output samples.
uint64_t HashBits(const std::vector<float>& samples) {
  uint64_t h = 1469598103934665603ull;
  for (float v : samples) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 4; ++k) {
      h ^= (bits >> (8 * k)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// A value for a setting pin drawn from its list or range; false for pins
// that are not settings.
bool SettingValue(const tqhostlib::PinInfo& pin, std::mt19937_64& rng, double* value) {
  if (pin.is_output() || pin.is_audio()) return false;
  switch (pin.datatype) {
    case DT_ENUM: {
      const std::vector<ListEntry> entries = ListEntries(pin);
      if (entries.empty()) return false;
      *value = entries[rng() % entries.size()].value;
      return true;
    }
    case DT_BOOL:
      *value = static_cast<double>(rng() & 1u);
      return true;
    case DT_FLOAT: {
      const Range r = PinRange(pin);
      *value = std::uniform_real_distribution<double>(r.low, r.high)(rng) * 10.0;
      return true;
    }
    default:
      return false;
  }
}

// Posts a value for every setting (or, with `one`, for one of them) at the
// instance's clock.
void PostSettings(CheckedInstance& p, std::mt19937_64& rng, bool one) {
  std::vector<int32_t> pins;
  for (int32_t i = 0; i < p.instance().pin_count(); ++i) {
    double v;
    if (SettingValue(p.instance().pin(i), rng, &v)) pins.push_back(i);
  }
  if (one && !pins.empty()) pins = {pins[rng() % pins.size()]};
  for (int32_t i : pins) {
    double v = 0.0;
    SettingValue(p.instance().pin(i), rng, &v);
    p.instance().post_value(p.instance().clock(), i, v, ST_ONE_OFF);
  }
}

// Makes, runs and closes one instance by its plan, each call under the
// slot's lock; `others_run` lets other threads in between blocks.
void RunPlan(tqhostlib::Library& library, const Plan& plan, Slot& slot, bool others_run) {
  std::mt19937_64 rng(plan.seed);
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.probe = std::make_unique<CheckedInstance>(library, Config(plan.rate, plan.block));
    CheckedInstance& p = *slot.probe;
    // Finite and normal output is the outputs group's business; this group
    // compares bits and keeps the host's checks.
    p.expect = Expectations{false, false, true, {}};
    p.Open();
    PostSettings(p, rng, false);
  }
  for (int b = 0; b < plan.blocks; ++b) {
    {
      std::lock_guard<std::mutex> hold(slot.lock);
      CheckedInstance& p = *slot.probe;
      if (b == plan.blocks / 2) PostSettings(p, rng, true);
      const int32_t samples = (rng() % 8 == 0) ? static_cast<int32_t>(rng() % (plan.block + 1)) : plan.block;
      FillSane(p, samples, rng);
      p.Block(samples, "side by side");
      slot.hashes.push_back(HashBits(p.OutputCopy(samples)));
      if (!p.ok()) break;
    }
    if (others_run) std::this_thread::yield();
  }
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.finding = slot.probe->finding();
  slot.probe->Close();
  if (slot.finding.empty() && !slot.probe->instance().violations().empty()) {
    slot.finding = "close: " + slot.probe->instance().violations().front();
  }
  slot.probe.reset();
}

// What the requesting threads compare their answers with, taken from a lone
// instance before any thread starts.
struct Expected {
  std::vector<tqhostlib::PinInfo> descriptions;
  bool process_ref = false;            // the frame answers MOD_GET_PROCESS_REF
  ptrdiff_t ref_offset = 0;            // its reference's place inside the module object
  int32_t ref_size = 0;
  int32_t abi_tag = 0;
};

std::string LearnExpected(Context& c, Expected* e) {
  CheckedInstance lone(c.library, Config(44100.0f, 64));
  if (!lone.valid()) return lone.finding();
  e->descriptions = lone.instance().descriptions();
  if (c.library.kind() == tqhostlib::EntryKind::SingleEntry) {
    c.Skip("process reference", "a single-entry module has no process function of its own");
    return "";
  }
  lone.Open();
  const intptr_t answer = lone.instance().dispatch(MOD_GET_PROCESS_REF);
  if (answer == 0) {
    c.Skip("process reference", "the frame does not answer MOD_GET_PROCESS_REF");
    return "";
  }
  const auto* block = reinterpret_cast<const TQProcessRef*>(answer);
  const auto* rec = static_cast<const TQModuleRecord*>(lone.instance().record());
  e->process_ref = true;
  e->ref_offset = static_cast<const char*>(block->ref_address) - static_cast<const char*>(rec->object);
  e->ref_size = block->ref_size;
  e->abi_tag = block->abi_tag;
  return lone.finding();
}

// The requests one requesting thread makes while the instances run.
class Requester {
 public:
  Requester(const Expected& expected, std::vector<Slot*> slots, std::vector<std::unique_ptr<std::mutex>>* gui_locks,
            std::vector<std::unique_ptr<tqhostlib::GuiInstance>>* guis, tqhostlib::Library& library, uint64_t seed)
      : expected_(expected), slots_(std::move(slots)), gui_locks_(*gui_locks), guis_(*guis), library_(library),
        rng_(seed) {}

  void Run(const std::atomic<bool>& done) {
    while (!done.load() && finding_.empty()) {
      const uint64_t kind = rng_() % 4;
      if (kind == 3 && !guis_.empty()) {
        UiRequest();
      } else {
        InstanceRequest(kind);
      }
      std::this_thread::yield();
    }
  }
  const std::string& finding() const { return finding_; }

 private:
  void Fail(const std::string& text) {
    if (finding_.empty()) finding_ = text;
  }

  void InstanceRequest(uint64_t kind) {
    const size_t s = rng_() % slots_.size();
    Slot& slot = *slots_[s];
    std::unique_lock<std::mutex> hold(slot.lock);
    if (!slot.probe || !slot.probe->valid() || slot.probe->instance().is_closed()) return;
    tqhostlib::Instance& instance = slot.probe->instance();
    const std::string who = "instance " + std::to_string(s) + ": ";
    if (kind == 0 || !expected_.process_ref) {
      PinRequest(instance, who);
      return;
    }
    const auto* block = reinterpret_cast<const TQProcessRef*>(instance.dispatch(MOD_GET_PROCESS_REF));
    if (block == nullptr) return Fail(who + "MOD_GET_PROCESS_REF answers 0");
    const auto* rec = static_cast<const TQModuleRecord*>(instance.record());
    const char* wanted = static_cast<const char*>(rec->object) + expected_.ref_offset;
    const TQProcessRef answer = *block;
    if (answer.ref_address != wanted || answer.count != 1 || answer.ref_size != expected_.ref_size ||
        answer.abi_tag != expected_.abi_tag) {
      return Fail(who + "the process reference answered names another place than the instance's own");
    }
    uintptr_t first_word = 0;
    std::memcpy(&first_word, wanted, sizeof first_word);
    if (first_word != reinterpret_cast<uintptr_t>(rec->process_function)) {
      return Fail(who + "the process reference does not hold the record's process function");
    }
    hold.unlock();
    // Until this thread asks again, the block it was given is its own,
    // whatever other threads ask meanwhile.
    std::this_thread::yield();
    if (std::memcmp(block, &answer, sizeof answer) != 0) {
      Fail(who + "the process reference answered changed before this thread asked again");
    }
  }

  void PinRequest(tqhostlib::Instance& instance, const std::string& who) {
    if (expected_.descriptions.empty()) return;
    const size_t d = rng_() % expected_.descriptions.size();
    TQPinProperties props;
    std::memset(&props, 0, sizeof props);
    if (instance.dispatch(MOD_GET_PIN_PROPERTIES, static_cast<int32_t>(d), 0, &props) != 1) {
      return Fail(who + "pin description " + std::to_string(d) + " refused");
    }
    const tqhostlib::PinInfo& want = expected_.descriptions[d];
    if (props.name == nullptr || want.name != props.name || props.direction != want.direction ||
        props.datatype != want.datatype || props.flags != want.flags) {
      Fail(who + "pin description " + std::to_string(d) + " differs from a lone instance's");
    }
  }

  // A UI request on a UI object of the pool; now and then the object is
  // closed and a new one made in its place.
  void UiRequest() {
    const size_t g = rng_() % guis_.size();
    std::lock_guard<std::mutex> hold(*gui_locks_[g]);
    auto& gui = guis_[g];
    if (!gui->violations().empty()) return Fail("UI object " + std::to_string(g) + ": " + gui->violations().front());
    const int32_t index = static_cast<int32_t>(rng_() % 8);
    switch (rng_() % 6) {
      case 0: gui->dispatch(GUI_OPEN, index & 1); break;
      case 1: gui->dispatch(GUI_PIN_CHANGE, index); break;
      case 2: gui->dispatch(GUI_NOTIFY, index, index); break;
      case 3: gui->dispatch(GUI_QUERY_10); break;
      case 4: gui->dispatch(index & 1 ? GUI_OP_11 : GUI_OP_12, index); break;
      default:
        if (gui->close() != 1) return Fail("UI object " + std::to_string(g) + ": GUI_CLOSE does not answer 1");
        gui = tqhostlib::GuiInstance::Create(library_);
        if (!gui) Fail("the library made no new UI object");
        break;
    }
    if (gui && !gui->violations().empty()) Fail("UI object " + std::to_string(g) + ": " + gui->violations().front());
  }

  const Expected& expected_;
  std::vector<Slot*> slots_;
  std::vector<std::unique_ptr<std::mutex>>& gui_locks_;
  std::vector<std::unique_ptr<tqhostlib::GuiInstance>>& guis_;
  tqhostlib::Library& library_;
  std::mt19937_64 rng_;
  std::string finding_;
};

// The first block where a side-by-side run and the lone run part.
std::string CompareRuns(const std::vector<Plan>& plans, const std::vector<std::unique_ptr<Slot>>& together,
                        const std::vector<std::unique_ptr<Slot>>& alone) {
  for (size_t i = 0; i < plans.size(); ++i) {
    const auto& a = together[i]->hashes;
    const auto& b = alone[i]->hashes;
    for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
      if (k >= a.size() || k >= b.size() || a[k] != b[k]) {
        return Describe(i, plans[i]) + ": output differs from the same instance run alone in block " +
               std::to_string(k);
      }
    }
  }
  return "";
}

}  // namespace

GroupResult ThreadsGroup(Context& c) {
  Expected expected;
  const std::string learned = LearnExpected(c, &expected);
  if (!learned.empty()) return Result(learned);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t count = 2 * cores;
  std::vector<Plan> plans(count);
  for (size_t i = 0; i < count; ++i) {
    plans[i].rate = kRates[i % std::size(kRates)];
    plans[i].block = kBlockSizes[(i * 3 + 1) % std::size(kBlockSizes)];
    plans[i].seed = c.rng();
    plans[i].blocks = c.options.quick ? kBlocksQuick : kBlocksFull;
  }

  // Instances that only answer requests, opened before the threads start.
  std::vector<std::unique_ptr<Slot>> idle;
  for (unsigned i = 0; i < cores; ++i) {
    idle.push_back(std::make_unique<Slot>());
    idle.back()->probe = std::make_unique<CheckedInstance>(c.library, Config(kRates[i % std::size(kRates)], 64));
    idle.back()->probe->Open();
  }
  std::vector<std::unique_ptr<std::mutex>> gui_locks;
  std::vector<std::unique_ptr<tqhostlib::GuiInstance>> guis;
  for (unsigned i = 0; i < cores; ++i) {
    auto gui = tqhostlib::GuiInstance::Create(c.library);
    if (!gui) break;
    guis.push_back(std::move(gui));
    gui_locks.push_back(std::make_unique<std::mutex>());
  }
  if (guis.empty()) c.Skip("UI requests", "the module makes no user-interface object");

  std::vector<std::unique_ptr<Slot>> together;
  std::vector<Slot*> asked;
  for (size_t i = 0; i < count; ++i) {
    together.push_back(std::make_unique<Slot>());
    asked.push_back(together.back().get());
  }
  for (auto& s : idle) asked.push_back(s.get());

  std::vector<std::unique_ptr<Requester>> requesters;
  for (unsigned i = 0; i < std::max(2u, cores); ++i) {
    requesters.push_back(std::make_unique<Requester>(expected, asked, &gui_locks, &guis, c.library, c.rng()));
  }
  std::atomic<bool> done{false};
  {
    std::vector<std::thread> askers;
    for (auto& r : requesters) askers.emplace_back([&r, &done] { r->Run(done); });
    std::vector<std::thread> runners;
    for (size_t i = 0; i < count; ++i) {
      runners.emplace_back([&c, &plans, &together, i] { RunPlan(c.library, plans[i], *together[i], true); });
    }
    for (auto& t : runners) t.join();
    done = true;
    for (auto& t : askers) t.join();
  }
  for (size_t i = 0; i < count; ++i) {
    if (!together[i]->finding.empty()) return Result(Describe(i, plans[i]) + ": " + together[i]->finding);
  }
  for (auto& r : requesters) {
    if (!r->finding().empty()) return Result(r->finding());
  }
  for (size_t i = 0; i < idle.size(); ++i) {
    CheckedInstance& p = *idle[i]->probe;
    p.Close();
    if (!p.ok()) return Result("idle instance " + std::to_string(i) + ": " + p.finding());
    if (!p.instance().violations().empty()) {
      return Result("idle instance " + std::to_string(i) + ": " + p.instance().violations().front());
    }
  }
  for (size_t g = 0; g < guis.size(); ++g) {
    if (guis[g] && !guis[g]->violations().empty()) {
      return Result("UI object " + std::to_string(g) + ": " + guis[g]->violations().front());
    }
  }

  // The same instances again, one after another on this thread.
  std::vector<std::unique_ptr<Slot>> alone;
  for (size_t i = 0; i < count; ++i) {
    alone.push_back(std::make_unique<Slot>());
    RunPlan(c.library, plans[i], *alone.back(), false);
    if (!alone.back()->finding.empty()) return Result(Describe(i, plans[i]) + " alone: " + alone.back()->finding);
  }
  return Result(CompareRuns(plans, together, alone));
}

}  // namespace tqvalidate
