// Driving a single-entry module (export main) through the same Instance interface as two-entry ones.
#pragma once

#include <stdint.h>

#include <memory>

#include "tq_interface.h"
#include "tq_main_record.h"
#include "tqhost/instance.h"

namespace tqhostlib {

// A single-entry instance. The module keeps its own clock and event queue and
// cuts blocks itself, so this host forwards the events a test posts
// (post_status, post_value, post_event) with MOD_ADD_EVENT at the start of
// the next process_block, in time order, and then calls the record's
// process-block function once for the whole block. A status event carries the
// pin's value in int_parm2 (a float pin its float bits); a post_status
// without a value sends the value the module's variable holds.
// HC_GET_SAMPLE_CLOCK answers the clock of the block's first sample. The
// module never sleeps and has no process function of its own that the host
// could call, so call_process() is not available for it.
class SingleEntryInstance : public Instance {
 public:
  static std::unique_ptr<Instance> Create(Library& library, const InstanceConfig& config);
  ~SingleEntryInstance() override;

  void open() override;
  intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) override;

  // Sends `e` to the module now (MOD_ADD_EVENT), bypassing the host's queue.
  void add_event(const TQEvent& e);

  static int32_t MainCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                              void* ptr, float opt);

 protected:
  SingleEntryInstance(Library& library, const InstanceConfig& config);
  intptr_t OnHostCall(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override;
  // One block of 0 to block size samples; 0 lets the module handle every queued event.
  void ProcessWholeBlock(int32_t samples) override;

 private:
  TQMainRecord* main_record() const { return static_cast<TQMainRecord*>(record_); }
  void ReadTexts(Library& library);
  void ForwardQueued();
  int32_t EventValue(const QueuedEvent& q) const;

  // Status events sent since the last process block: the module handles
  // them inside it, so that block may allocate for each of them.
  int32_t pending_pin_changes_ = 0;
};

}  // namespace tqhostlib
