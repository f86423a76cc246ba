// The virtual-table slot a pointer to a virtual member function names, for the frame's slot-order tests.
#pragma once

#include <stdint.h>
#include <string.h>

// This compiler stores 1 plus the slot's byte offset in the first word of a
// pointer to a virtual member function.
template <class F>
int32_t VirtualSlotOf(F f) {
  intptr_t words[2];
  memcpy(words, &f, sizeof words);
  return static_cast<int32_t>((words[0] - 1) / static_cast<intptr_t>(sizeof(void*)));
}
