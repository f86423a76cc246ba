// The exact layouts of the binary interface, checked at compile time: every field offset and every record size.
#pragma once

// Kept apart from the record declarations so that those read as a reference.
// A source file of each frame and of the host library includes it, so every
// module and every host of a build tree is compiled against these checks.

#include <stdint.h>

#include "tq_interface.h"
#include "tq_main_record.h"

// ---------------------------------------------------------------------------
// The exact 32-bit layout of the host application: every field's offset and
// every record's size.
// ---------------------------------------------------------------------------
#if defined(__cplusplus) && (UINTPTR_MAX == 0xFFFFFFFFu)
#include <cstddef>
// On 32-bit targets every pointer and every int32_t word is 4 bytes, so each record is a run of
// 4-byte fields with no padding, and each offset is 4 times the field's position; a failed check
// stops the build of any module or host that includes this header.
static_assert(sizeof(TQModuleRecord) == 48, "TQModuleRecord is 48 bytes");
static_assert(offsetof(TQModuleRecord, magic) == 0, "magic at 0");
static_assert(offsetof(TQModuleRecord, version) == 4, "version at 4");
static_assert(offsetof(TQModuleRecord, host_context) == 8, "host_context at 8");
static_assert(offsetof(TQModuleRecord, object) == 12, "object at 12");
static_assert(offsetof(TQModuleRecord, reserved0) == 16, "reserved0 at 16");
static_assert(offsetof(TQModuleRecord, dispatcher) == 20, "dispatcher at 20");
static_assert(offsetof(TQModuleRecord, process_function) == 24, "process_function at 24");
static_assert(offsetof(TQModuleRecord, event_function) == 28, "event_function at 28");
// reserved spans 32 to 47 here and 56 to 71 on 64-bit targets, 16 bytes on both.
static_assert(offsetof(TQModuleRecord, reserved) == 32, "reserved at 32");
// TQGuiRecord puts dispatcher before host_context, the reverse of TQModuleRecord's order, so the
// two records differ from offset 8 on.
static_assert(sizeof(TQGuiRecord) == 40, "TQGuiRecord is 40 bytes");
static_assert(offsetof(TQGuiRecord, magic) == 0, "magic at 0");
static_assert(offsetof(TQGuiRecord, version) == 4, "version at 4");
static_assert(offsetof(TQGuiRecord, dispatcher) == 8, "dispatcher at 8");
static_assert(offsetof(TQGuiRecord, host_context) == 12, "host_context at 12");
static_assert(offsetof(TQGuiRecord, object) == 16, "object at 16");
static_assert(offsetof(TQGuiRecord, reserved) == 20, "reserved at 20");
static_assert(sizeof(TQModuleProperties) == 24, "TQModuleProperties is 24 bytes");
static_assert(offsetof(TQModuleProperties, name) == 0, "name at 0");
static_assert(offsetof(TQModuleProperties, id) == 4, "id at 4");
static_assert(offsetof(TQModuleProperties, about) == 8, "about at 8");
// reserved is 8 bytes, 12 to 19, followed by the 4-byte sdk_version that ends the record.
static_assert(offsetof(TQModuleProperties, reserved) == 12, "reserved at 12");
static_assert(offsetof(TQModuleProperties, sdk_version) == 20, "sdk_version at 20");
// Eight fields 4 bytes apart fill the 32 bytes, reserved being the last word, 28 to 31.
static_assert(sizeof(TQPinProperties) == 32, "TQPinProperties is 32 bytes");
static_assert(offsetof(TQPinProperties, variable_ptr) == 0, "variable_ptr at 0");
static_assert(offsetof(TQPinProperties, direction) == 4, "direction at 4");
static_assert(offsetof(TQPinProperties, datatype) == 8, "datatype at 8");
static_assert(offsetof(TQPinProperties, name) == 12, "name at 12");
static_assert(offsetof(TQPinProperties, default_value) == 16, "default_value at 16");
static_assert(offsetof(TQPinProperties, datatype_extra) == 20, "datatype_extra at 20");
static_assert(offsetof(TQPinProperties, flags) == 24, "flags at 24");
static_assert(offsetof(TQPinProperties, reserved) == 28, "reserved at 28");
// TQEvent is four 32-bit words, then the two pointer-sized fields ptr_parm and next, 4 bytes each
// here.
static_assert(sizeof(TQEvent) == 24, "TQEvent is 24 bytes");
static_assert(offsetof(TQEvent, time_stamp) == 0, "time_stamp at 0");
static_assert(offsetof(TQEvent, event_type) == 4, "event_type at 4");
static_assert(offsetof(TQEvent, int_parm1) == 8, "int_parm1 at 8");
static_assert(offsetof(TQEvent, int_parm2) == 12, "int_parm2 at 12");
static_assert(offsetof(TQEvent, ptr_parm) == 16, "ptr_parm at 16");
static_assert(offsetof(TQEvent, next) == 20, "next at 20");
// On 32-bit targets count, ref_size and abi_tag are 4-byte words around the one pointer,
// ref_address.
static_assert(sizeof(TQProcessRef) == 16, "TQProcessRef is 16 bytes");
static_assert(offsetof(TQProcessRef, count) == 0, "count at 0");
static_assert(offsetof(TQProcessRef, ref_size) == 4, "ref_size at 4");
static_assert(offsetof(TQProcessRef, ref_address) == 8, "ref_address at 8");
static_assert(offsetof(TQProcessRef, abi_tag) == 12, "abi_tag at 12");
// 1 + 1 + 6 + 1 + 1 + 1 + 1 + 15 = 27 words (magic, dispatcher, reserved1, object, reserved2, one,
// process_block, reserved3), times 4 gives 108.
static_assert(sizeof(TQMainRecord) == 108, "TQMainRecord is 108 bytes");
static_assert(offsetof(TQMainRecord, magic) == 0, "magic at 0");
static_assert(offsetof(TQMainRecord, dispatcher) == 4, "dispatcher at 4");
// reserved1's six words take 8 to 31, so object lands on 32.
static_assert(offsetof(TQMainRecord, reserved1) == 8, "reserved from 8 to 31");
static_assert(offsetof(TQMainRecord, object) == 32, "object at 32");
static_assert(offsetof(TQMainRecord, reserved2) == 36, "reserved at 36");
static_assert(offsetof(TQMainRecord, one) == 40, "the word 1 at 40");
static_assert(offsetof(TQMainRecord, process_block) == 44, "process_block at 44");
// reserved3's fifteen words take 48 to 107 and end the record with no tail padding.
static_assert(offsetof(TQMainRecord, reserved3) == 48, "reserved from 48 to 107");
#endif

// ---------------------------------------------------------------------------
// The fixed 64-bit layout that other hosts rely on: the same order, 32-bit
// words kept as int32_t, pointer-sized fields 8 bytes with natural alignment
// (so padding follows a 32-bit word that precedes a pointer).
// ---------------------------------------------------------------------------
#if defined(__cplusplus) && (UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu)
#include <cstddef>
// On 64-bit targets pointers are 8 bytes aligned to 8 while int32_t fields stay 4 bytes, so a
// 4-byte word directly before a pointer leaves 4 bytes of padding, and each size rounds up to a
// multiple of 8.
static_assert(sizeof(TQModuleRecord) == 72, "TQModuleRecord is 72 bytes");
static_assert(offsetof(TQModuleRecord, magic) == 0, "magic at 0");
static_assert(offsetof(TQModuleRecord, version) == 4, "version at 4");
// host_context follows two 4-byte words and so starts at 8 with no padding; being int32_t it ends
// at 12, leaving 12 to 15 empty before object at 16.
static_assert(offsetof(TQModuleRecord, host_context) == 8, "host_context at 8");
static_assert(offsetof(TQModuleRecord, object) == 16, "object at 16");
static_assert(offsetof(TQModuleRecord, reserved0) == 24, "reserved0 at 24");
static_assert(offsetof(TQModuleRecord, dispatcher) == 32, "dispatcher at 32");
static_assert(offsetof(TQModuleRecord, process_function) == 40, "process_function at 40");
static_assert(offsetof(TQModuleRecord, event_function) == 48, "event_function at 48");
static_assert(offsetof(TQModuleRecord, reserved) == 56, "reserved at 56");
static_assert(sizeof(TQGuiRecord) == 56, "TQGuiRecord is 56 bytes");
static_assert(offsetof(TQGuiRecord, magic) == 0, "magic at 0");
static_assert(offsetof(TQGuiRecord, version) == 4, "version at 4");
// dispatcher follows two 4-byte words, so 8 needs no padding; the int32_t host_context at 16
// leaves 20 to 23 empty before object at 24.
static_assert(offsetof(TQGuiRecord, dispatcher) == 8, "dispatcher at 8");
static_assert(offsetof(TQGuiRecord, host_context) == 16, "host_context at 16");
static_assert(offsetof(TQGuiRecord, object) == 24, "object at 24");
static_assert(offsetof(TQGuiRecord, reserved) == 32, "reserved at 32");
static_assert(sizeof(TQModuleProperties) == 40, "TQModuleProperties is 40 bytes");
static_assert(offsetof(TQModuleProperties, name) == 0, "name at 0");
// name, id and about are 8 bytes each and fill 0 to 23, so reserved moves from 12 to 24.
static_assert(offsetof(TQModuleProperties, id) == 8, "id at 8");
static_assert(offsetof(TQModuleProperties, about) == 16, "about at 16");
static_assert(offsetof(TQModuleProperties, reserved) == 24, "reserved at 24");
// sdk_version, an int32_t, ends at 36; 4 bytes of tail padding round the record up to 40.
static_assert(offsetof(TQModuleProperties, sdk_version) == 32, "sdk_version at 32");
static_assert(sizeof(TQPinProperties) == 48, "TQPinProperties is 48 bytes");
static_assert(offsetof(TQPinProperties, variable_ptr) == 0, "variable_ptr at 0");
// direction and datatype, two 4-byte words at 8 and 12, together fill the 8 bytes after
// variable_ptr, so name lands on 16 with no padding.
static_assert(offsetof(TQPinProperties, direction) == 8, "direction at 8");
static_assert(offsetof(TQPinProperties, datatype) == 12, "datatype at 12");
static_assert(offsetof(TQPinProperties, name) == 16, "name at 16");
static_assert(offsetof(TQPinProperties, default_value) == 24, "default_value at 24");
// datatype_extra takes 8 bytes, 32 to 39; the int32_t flags and reserved then fill 40 to 47,
// giving 48 with no tail padding.
static_assert(offsetof(TQPinProperties, datatype_extra) == 32, "datatype_extra at 32");
static_assert(offsetof(TQPinProperties, flags) == 40, "flags at 40");
static_assert(offsetof(TQPinProperties, reserved) == 44, "reserved at 44");
static_assert(sizeof(TQEvent) == 32, "TQEvent is 32 bytes");
static_assert(offsetof(TQEvent, time_stamp) == 0, "time_stamp at 0");
static_assert(offsetof(TQEvent, event_type) == 4, "event_type at 4");
static_assert(offsetof(TQEvent, int_parm1) == 8, "int_parm1 at 8");
static_assert(offsetof(TQEvent, int_parm2) == 12, "int_parm2 at 12");
static_assert(offsetof(TQEvent, ptr_parm) == 16, "ptr_parm at 16");
// ptr_parm, an intptr_t, takes 16 to 23, so next moves from 20 to 24 and the size from 24 to 32,
// while the four words keep offsets 0 to 15.
static_assert(offsetof(TQEvent, next) == 24, "next at 24");
static_assert(sizeof(TQProcessRef) == 24, "TQProcessRef is 24 bytes");
static_assert(offsetof(TQProcessRef, count) == 0, "count at 0");
static_assert(offsetof(TQProcessRef, ref_size) == 4, "ref_size at 4");
// count and ref_size stay at 0 and 4 and together fill the 8 bytes before ref_address.
static_assert(offsetof(TQProcessRef, ref_address) == 8, "ref_address at 8");
// abi_tag follows the 8-byte ref_address at 16, and the size 24 is the next multiple of 8.
static_assert(offsetof(TQProcessRef, abi_tag) == 16, "abi_tag at 16");
static_assert(sizeof(TQMainRecord) == 128, "TQMainRecord is 128 bytes");
static_assert(offsetof(TQMainRecord, magic) == 0, "magic at 0");
// magic is int32_t, so 4 to 7 is padding and dispatcher starts at 8.
static_assert(offsetof(TQMainRecord, dispatcher) == 8, "dispatcher at 8");
// reserved1's six words take 16 to 39; 40 is already a multiple of 8, so object follows with no
// padding.
static_assert(offsetof(TQMainRecord, reserved1) == 16, "reserved from 16 to 39");
static_assert(offsetof(TQMainRecord, object) == 40, "object at 40");
static_assert(offsetof(TQMainRecord, reserved2) == 48, "reserved at 48");
// reserved2 and one, two int32_t words, fill 48 to 55, so process_block lands on 56 without
// padding.
static_assert(offsetof(TQMainRecord, one) == 52, "the word 1 at 52");
static_assert(offsetof(TQMainRecord, process_block) == 56, "process_block at 56");
// reserved3's fifteen words take 64 to 123, and 4 bytes of tail padding bring the size to 128, a
// multiple of 8.
static_assert(offsetof(TQMainRecord, reserved3) == 64, "reserved from 64 to 123, padding to 127");
#endif

// ---------------------------------------------------------------------------
// Field and function types that hold on every target: the 32-bit words stay
// 32-bit, the pointer-sized parameter is intptr_t, the clock is unsigned, and
// the answers of the host callback and the dispatchers are pointer-sized.
// ---------------------------------------------------------------------------
#if defined(__cplusplus)
#include <type_traits>
// These checks hold on every target, so a 64-bit build cannot widen a 32-bit word without failing
// here; host_context staying 4 bytes is what leaves padding before object in the 64-bit
// TQModuleRecord.
static_assert(std::is_same<decltype(TQModuleRecord::host_context), int32_t>::value, "host_context is int32_t");
static_assert(std::is_same<decltype(TQGuiRecord::host_context), int32_t>::value, "host_context is int32_t");
static_assert(std::is_same<decltype(TQModuleProperties::sdk_version), int32_t>::value, "sdk_version is int32_t");
static_assert(std::is_same<decltype(TQPinProperties::flags), int32_t>::value, "flags is int32_t");
// time_stamp is unsigned, so a clock past 4294967295 wraps to 0 instead of overflowing as a signed
// int would.
static_assert(std::is_same<decltype(TQEvent::time_stamp), uint32_t>::value, "time_stamp is uint32_t");
static_assert(std::is_same<decltype(TQEvent::int_parm2), int32_t>::value, "int_parm2 is int32_t");
// ptr_parm is the event field that grows from 4 to 8 bytes, being as wide as a pointer on each
// target.
static_assert(std::is_same<decltype(TQEvent::ptr_parm), intptr_t>::value, "ptr_parm is intptr_t");
// The host callback and the two-entry dispatchers share one parameter list, pointer, three int32_t
// words, pointer, float, and answer a pointer-sized integer, wide enough to hand back an address
// such as the MOD_GET_PROCESS_REF block.
static_assert(std::is_same<TQHostCallback, intptr_t (*)(void*, int32_t, int32_t, int32_t, void*, float)>::value,
              "the host callback answers intptr_t");
static_assert(std::is_same<TQDispatcherFunction, intptr_t (*)(void*, int32_t, int32_t, int32_t, void*, float)>::value,
              "the dispatchers answer intptr_t");
static_assert(std::is_same<TQProcessFunction, void (*)(void*, int32_t, int32_t)>::value,
              "process_function takes (object, start, count)");
static_assert(std::is_same<TQEventFunction, void (*)(void*, TQEvent*)>::value,
              "event_function takes (object, event)");
// magic and one stay int32_t on 64-bit targets too, which is why padding follows magic before
// dispatcher at 8.
static_assert(std::is_same<decltype(TQMainRecord::magic), int32_t>::value, "magic is int32_t");
static_assert(std::is_same<decltype(TQMainRecord::one), int32_t>::value, "the word 1 is int32_t");
// The single-entry callback and dispatcher keep the two-entry parameter list but answer only
// int32_t, so on 64-bit targets they cannot return an address.
static_assert(std::is_same<TQMainHostCallback, int32_t (*)(void*, int32_t, int32_t, int32_t, void*, float)>::value,
              "the single-entry host callback answers int32_t");
static_assert(std::is_same<TQMainDispatcher, int32_t (*)(void*, int32_t, int32_t, int32_t, void*, float)>::value,
              "the single-entry dispatcher answers int32_t");
static_assert(std::is_same<TQMainProcessBlock, void (*)(void*, int32_t, int32_t)>::value,
              "process_block takes (record, start, count)");
#endif
