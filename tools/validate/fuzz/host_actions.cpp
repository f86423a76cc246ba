// The host-action interpreter shared by the fuzz target and the regression replay.
#include "host_actions.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "module_search.h"
#include "tqhost/instance.h"

namespace tqfuzz {

namespace {

// Consumes the input from the front; zeros once it is used up.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  // Past the end every read yields 0, so a short input still decodes whole actions with zero
  // fields.
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Little-endian: bytes 0x34, 0x12 give 0x1234.
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  // Any bit pattern becomes a float, including NaN, infinities and subnormals.
  float f32() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double f64() {
    const uint64_t bits = u32() | (static_cast<uint64_t>(u32()) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr float kRates[] = {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 768000.0f, 22050.5f, 1.0f};
// Rates no audio host uses but any host may pass: zero, below 1 Hz, negative.
constexpr float kOddRates[] = {0.0f, 0.001f, -0.001f, 0.05f, 1.0e-30f, -44100.0f};

// The top byte values pick the odd rates, so that most inputs run at an audio rate.
float PickRate(uint8_t k) {
  constexpr size_t odd = std::size(kOddRates);
  const size_t pick = k;
  // With 6 odd rates, bytes 250 to 255 pick kOddRates[0] to [5], e.g. 252 gives index 2; all
  // others cycle through the 8 audio rates by k % 8.
  if (pick >= 256 - odd) return kOddRates[pick - (256 - odd)];
  return kRates[k % std::size(kRates)];
}

int32_t PickPin(Reader& r, int32_t pins) {
  // Mostly real pins, sometimes any index.
  const uint8_t k = r.u8();
  // Bytes below 224 map onto a real pin; the rest, or a module with no pins, read a 32-bit index
  // that may be negative or too large.
  if (k < 224 && pins > 0) return k % pins;
  return static_cast<int32_t>(r.u32());
}

}  // namespace

std::string RunHostActions(tqhostlib::Library& library, const uint8_t* data, size_t size) {
  Reader r(data, size);
  const bool single = library.kind() == tqhostlib::EntryKind::SingleEntry;
  tqhostlib::InstanceConfig config;
  config.sample_rate = PickRate(r.u8());
  // Block sizes 1 to 1024.
  config.block_size = 1 + r.u16() % 1024;
  const uint8_t pins_mode = r.u8();
  // Bytes 240 to 255 give two-entry modules a host pin count of 0 to 15; other bytes keep the
  // config default.
  if (!single && pins_mode >= 240) config.pin_count = pins_mode - 240;  // 0..15 host pins
  config.reverse_initial_reports = (pins_mode & 1) != 0;
  auto instance = tqhostlib::Instance::Create(library, config);
  if (!instance || !instance->valid()) return "no instance";
  tqhostlib::Instance& in = *instance;
  in.open();
  const int32_t block = config.block_size;
  int actions = 0;
  // Stops at the end of the input, after 4096 actions, or once the instance is closed.
  while (!r.done() && actions++ < 4096 && !in.is_closed()) {
    const int32_t pins = in.pin_count();
    // Actions 0 and 1 both process a block, giving blocks twice the share of the others.
    switch (r.u8() % 8) {
      case 0:
      case 1:
        in.process_block(static_cast<int32_t>(r.u16() % (block + 1)));
        break;
      case 2: {
        if (single) break;
        const int32_t start = static_cast<int32_t>(r.u16() % (block + 1));
        // count is bounded by block - start, so the stretch never runs past the buffer; e.g. block
        // 64, start 60 gives count 0 to 4.
        const int32_t count = static_cast<int32_t>(r.u16() % (block - start + 1));
        in.call_process(start, count);
        break;
      }
      case 3: {
        // Time stamps reach up to two blocks ahead of the clock.
        const uint32_t at = in.clock() + r.u16() % (2 * block + 1);
        const int32_t pin = PickPin(r, pins);
        // Bytes below 250 give statuses 0 to 2; the other 6 of 256 give any 32-bit value.
        const int32_t status = static_cast<int32_t>(r.u8() < 250 ? r.u8() % 3 : r.u32());
        // Non-audio pins get a value, a small integer or any double bit pattern; audio pins get
        // only a status; indexes outside the pins get nothing.
        if (pin >= 0 && pin < pins && !in.pin(pin).is_audio()) {
          in.post_value(at, pin, r.u8() < 128 ? static_cast<double>(static_cast<int16_t>(r.u16())) : r.f64(), status);
        } else if (pin >= 0 && pin < pins) {
          in.post_status(at, pin, status);
        }
        break;
      }
      case 4: {
        TQEvent e{};
        e.time_stamp = in.clock() + r.u16() % (2 * block + 1);
        e.event_type = r.u8() < 200 ? r.u8() % 24 : static_cast<int32_t>(r.u32());
        if (!single && e.event_type == EV_RUN_FUNCTION) e.event_type = EV_DATA;
        e.int_parm1 = static_cast<int32_t>(r.u32());
        e.int_parm2 = static_cast<int32_t>(r.u32());
        e.ptr_parm = PickPin(r, pins);
        in.post_event(e);
        break;
      }
      case 5: {
        const int32_t pin = PickPin(r, pins);
        float* b = in.buffer(pin);
        // Writes only into input buffers; a pin without a buffer is skipped.
        if (b == nullptr || in.pin(pin).is_output()) break;
        const int32_t first = r.u16() % block;
        const int32_t n = 1 + r.u8() % 32;
        // Up to 32 samples from `first`, clipped at the block's end.
        for (int32_t k = first; k < first + n && k < block; ++k) b[k] = r.f32();
        break;
      }
      case 6: {
        // A dispatcher request with valid pointers where the opcode takes one.
        const int32_t op = r.u8();
        const int32_t index = static_cast<int32_t>(r.u8() < 200 ? r.u8() % 16 : r.u32());
        int32_t value = static_cast<int32_t>(r.u32());
        float opt = r.f32();
        // Opening and closing stay with in.open and in.close, so the instance's open state follows
        // them.
        if (op == MOD_OPEN || op == MOD_CLOSE) break;
        // The block size stays between 1 and the configured block, which the buffers cover; e.g.
        // value 0x80000005 masks to 5, giving 1 + 5 % block.
        if (op == MOD_SET_BLOCK_SIZE) value = 1 + (value & 0x7fffffff) % block;
        if (op == MOD_SET_SAMPLE_RATE) opt = PickRate(static_cast<uint8_t>(value));
        // One buffer large enough for any of these payloads, zeroed so that unfilled fields read
        // 0.
        union {
          TQPinProperties props;
          TQEvent event;
          char text[512];
        } scratch;
        std::memset(&scratch, 0, sizeof scratch);
        // For single-entry modules opcode 7 is given a filled event in the scratch.
        if (single && op == 7) {
          scratch.event.time_stamp = in.clock() + static_cast<uint32_t>(value) % (2 * block + 1);
          scratch.event.event_type = static_cast<int32_t>(r.u8() % 24);
          scratch.event.int_parm1 = static_cast<int32_t>(r.u32());
          scratch.event.ptr_parm = PickPin(r, pins);
        }
        // Bytes below 16, 1 in 16, pass a null pointer instead of the scratch.
        in.dispatch(op, index, value, r.u8() < 16 ? nullptr : &scratch, opt);
        break;
      }
      case 7:
        in.run(r.u16() % (4 * block + 1));
        break;
    }
  }
  // A final block of running before the violations are read and the instance closed.
  in.run(block);
  // Only the first violation is returned.
  const std::string violation = in.violations().empty() ? "" : in.violations().front();
  in.close();
  return violation;
}

tqhostlib::Library* LoadFuzzedModule() {
  // Loaded once per process and reused by every input; the static unique_ptr keeps it until exit.
  static std::unique_ptr<tqhostlib::Library> library;
  if (library) return library.get();
  const char* name = std::getenv("TQFUZZ_MODULE");
  if (name == nullptr) {
    std::cerr << "set TQFUZZ_MODULE to a module name or library path\n";
    std::exit(2);
  }
  std::string path = name;
  // A bare name is searched in the module path; failing that, the module file name in the current
  // directory is tried.
  if (path.find('/') == std::string::npos) {
    const std::string found = tqvalidate::FindInSearchPath(tqhostlib::ModuleFileName(name), tqvalidate::ModuleSearchPath());
    path = found.empty() ? "./" + tqhostlib::ModuleFileName(name) : found;
  }
  std::string error;
  library = tqhostlib::Library::Load(path, &error);
  if (!library) {
    std::cerr << "cannot load " << path << ": " << error << "\n";
    // Without a module no input can run, so the process ends with 2.
    std::exit(2);
  }
  return library.get();
}

}  // namespace tqfuzz
