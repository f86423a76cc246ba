// The binary interface between the host and a two-entry module: records, function shapes, and the codes both forms use.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Layout rules
//
// On 32-bit targets every field is a 32-bit little-endian word, in the listed
// order, without padding; the sizes checked in tq_layout.h are the host
// application's. On 64-bit targets the order stays, 32-bit words stay
// int32_t, and pointer-sized fields (texts, addresses, `object`,
// `variable_ptr`, `ptr_parm`, `next`) become pointers with natural alignment.
// ---------------------------------------------------------------------------

typedef struct TQModuleRecord TQModuleRecord;
typedef struct TQGuiRecord TQGuiRecord;
typedef struct TQEvent TQEvent;

// The host callback. `record` is the caller's own TQModuleRecord or
// TQGuiRecord. A sample clock travels in `ptr` as an integer (uintptr_t).
// Answers a pointer-sized integer whose meaning depends on the opcode.
typedef intptr_t (*TQHostCallback)(void* record, int32_t opcode, int32_t index, int32_t value,
                                   void* ptr, float opt);

// The record dispatchers (module and UI side). Called by the host at any time
// after makeModule returned the record, one call at a time per instance.
typedef intptr_t (*TQDispatcherFunction)(void* record, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt);

// Called by the host for each stretch of a block: `object` is the record's
// `object`, `start` the offset into every pin buffer, `count` the number of
// samples (0 or more). Only after MOD_OPEN.
typedef void (*TQProcessFunction)(void* object, int32_t start, int32_t count);

// Called by the host between stretches, at the event's own sample clock.
typedef void (*TQEventFunction)(void* object, TQEvent* e);

// Identification words of the records.
#define TQ_MODULE_MAGIC 0x5451504C  // "TQPL": bytes 'L','P','Q','T' in memory
#define TQ_GUI_MAGIC 0x5451504D     // "TQPM": bytes 'M','P','Q','T' in memory
#define TQ_RECORD_VERSION 1

// Embedded in every module object; makeModule(0, 1, ...) answers its address.
struct TQModuleRecord {
  int32_t magic;                     // TQ_MODULE_MAGIC
  int32_t version;                   // TQ_RECORD_VERSION
  int32_t host_context;              // makeModule's fourth argument, never read by the module
  void* object;                      // the module object; first argument of the functions below
  int32_t reserved0;                 // 0
  TQDispatcherFunction dispatcher;   // host -> module requests (MOD_*)
  TQProcessFunction process_function;  // current process function; re-read on HC_PROCESS_FUNCTION_CHANGED
  TQEventFunction event_function;    // delivers one time-stamped event
  int32_t reserved[4];               // 0
};

// Embedded in every UI object; makeModule(0, 2, ...) answers its address.
// Note the order of dispatcher, host_context and object differs from above.
struct TQGuiRecord {
  int32_t magic;                    // TQ_GUI_MAGIC
  int32_t version;                  // TQ_RECORD_VERSION
  TQDispatcherFunction dispatcher;  // host -> UI object requests (GUI_*)
  int32_t host_context;             // makeModule's fourth argument
  void* object;                     // the UI object
  int32_t reserved[5];              // 0
};

// Filled by getModuleProperties; owned by the host.
typedef struct TQModuleProperties {
  const char* name;     // display name
  const char* id;       // unique identifier
  const char* about;    // free-form description; may contain line breaks
  int32_t reserved[2];  // never written by a module
  int32_t sdk_version;  // frame version: 2230 or 2120
} TQModuleProperties;

// One pin description. The frame zeroes all fields before a module fills it.
typedef struct TQPinProperties {
  void* variable_ptr;          // module member holding the pin's value, or 0; for DT_FSAMPLE a float*
                               // member into which the host writes the buffer address
  int32_t direction;           // DR_*
  int32_t datatype;            // DT_*
  const char* name;            // pin name as the user sees it
  const char* default_value;   // default value text, in volts for numeric pins
  const char* datatype_extra;  // "max,min,max,min" for numeric pins, the list of choices for DT_ENUM, or 0
  int32_t flags;               // sum of IO_* flags
  int32_t reserved;            // 0
} TQPinProperties;

// A time-stamped event.
struct TQEvent {
  uint32_t time_stamp;  // sample clock at which the event takes effect
  int32_t event_type;   // EV_*
  int32_t int_parm1;    // EV_PIN_STATUS: the new status
  int32_t int_parm2;    // EV_DATA: only the low 16 bits are used
  intptr_t ptr_parm;    // EV_PIN_STATUS: pin index; EV_RUN_FUNCTION: code address
  TQEvent* next;        // the host's queue link; a module writes 0
};

// Answer block of MOD_GET_PROCESS_REF (one per asking thread): where the stored process-function
// reference lives inside the module object.
typedef struct TQProcessRef {
  int32_t count;        // 1
  int32_t ref_size;     // bytes of the stored reference
  void* ref_address;    // address of the stored reference inside the module object
  int32_t abi_tag;      // TQ_ABI_TWO_WORD or TQ_ABI_CODE_FIRST
} TQProcessRef;

#define TQ_ABI_TWO_WORD 1002  // {code address or 1 + vtable offset, this-adjustment}
#define TQ_ABI_CODE_FIRST 0   // {code address, zero adjustment words...}

// Frame versions.
#define TQ_SDK_2230 2230
#define TQ_SDK_2120 2120

// Pin directions.
enum {
  DR_IN = 0,         // input plug
  DR_OUT = 1,        // output plug
  DR_PARAMETER = 3,  // a setting rather than a plug; treated like any other direction
};

// Pin data types.
enum {
  DT_ENUM = 0,     // int16_t: the value of the chosen list entry
  DT_TEXT = 1,     // text
  DT_BOOL = 4,     // uint8_t, 0 or 1
  DT_FSAMPLE = 5,  // stream of float samples; the variable is a float*
  DT_FLOAT = 6,    // float
  DT_INT = 8,      // int32_t (frame storage in version 2230 only)
};

// Pin flags (bits).
enum {
  IO_DUPLICATE_LAST = 0x8,       // the last description repeats for every further host pin
  IO_PRIVATE = 0x100,            // exempts a patch-stored input from the patch-store rule
  IO_FLAG_200 = 0x200,           // passed to the host unchanged
  IO_UI_COMMUNICATION = 0x400,   // a pin for the UI side; no DSP pin in 2230 unless IO_UI_DUAL
  IO_UI_DUAL = 0x8000,           // a UI-communication pin that still gets a DSP pin
  IO_PATCH_STORE = 0x10000,      // the host stores the value with the patch
};

// Pin statuses. Every status below ST_STREAMING counts as not streaming.
enum {
  ST_STATIC = 0,     // constant
  ST_ONE_OFF = 1,    // changed once, constant afterwards; seen only during the notification
  ST_STREAMING = 2,  // may change at every sample
};

// Event types.
enum {
  EV_PIN_STATUS = 0,     // pin index in ptr_parm, new status in int_parm1
  EV_DATA = 2,           // OnEventData(time_stamp, int_parm1, (int16_t)int_parm2)
  EV_RUN_FUNCTION = 21,  // calls the module member function whose code address is in ptr_parm
};

// Module dispatcher opcodes (host -> module). Unknown opcodes answer 0.
enum {
  MOD_OPEN = 0,                // after rate and block size; answers 0
  MOD_CLOSE = 1,               // last call; the object deletes itself; answers 1
  MOD_SET_SAMPLE_RATE = 2,     // opt: samples per second
  MOD_SET_BLOCK_SIZE = 3,      // value: samples per block
  MOD_GET_UNIQUE_ID = 4,       // single-entry form only: ptr = text buffer
  MOD_GET_NAME = 5,            // single-entry form only: ptr = text buffer
  MOD_GET_PIN_PROPERTIES = 6,  // index: description number; ptr: TQPinProperties*; answers 1 or 0
  MOD_ADD_EVENT = 7,           // single-entry form: ptr = TQEvent* to queue; refused in the two-entry form
  MOD_RESUME = 8,              // index: > 0 also calls ResumeWithIndex (2230)
  MOD_REFUSED_10 = 10,         // refused; answers 0
  MOD_NOTIFY = 12,             // OnNotify(value, index, ptr)
  MOD_GET_PROCESS_REF = 13,    // answers the address of a TQProcessRef (2230), else 0
};

// Host callback opcodes sent by the module side.
enum {
  HC_SET_PIN_STATUS = 0,            // index: pin; value: status; ptr: sample clock
  HC_PIN_QUERY = 1,                 // index: pin; answer read as a truth value
  HC_OP_2 = 2,                      // single-entry form: index: pin; value: text event parameter
  HC_GET_SAMPLE_CLOCK = 3,          // answers the current 32-bit sample clock
  HC_SEND_PIN_VALUE = 4,            // index: pin; value: value; ptr: sample clock
  HC_GET_PIN_BUFFER = 7,            // index: pin; answers the float buffer address
  HC_GET_BUFFER_START_CLOCK = 8,    // index: pin; answers the clock of buffer element 0
  HC_SLEEP = 10,                    // the host may stop calling until something changes
  HC_GET_PIN_COUNT = 14,            // answers the number of pins the host keeps
  HC_ADD_EVENT = 19,                // ptr: a TQEvent to copy and deliver at its time stamp
  HC_PROCESS_FUNCTION_CHANGED = 22, // the host re-reads process_function
};

// UI dispatcher opcodes (host -> UI object). Unknown opcodes answer 0.
enum {
  GUI_OPEN = 0,        // GuiOpen(index == 1)
  GUI_CLOSE = 1,       // GuiClose(), then the object deletes itself; answers 1
  GUI_OP_2 = 2,        // GuiOp2(index, ptr)
  GUI_POINT_3 = 3,     // GuiPointOp3(ptr, opt, {index, value})
  GUI_POINT_4 = 4,     // GuiPointOp4(ptr, opt, {index, value})
  GUI_POINT_5 = 5,     // GuiPointOp5(ptr, opt, {index, value})
  GUI_NOTIFY = 6,      // OnGuiNotify(value, index, ptr)
  GUI_PIN_CHANGE = 7,  // OnGuiPinChange(pin index)
  GUI_OP_8 = 8,        // GuiOp8(ptr)
  GUI_OP_9 = 9,        // GuiOp9(ptr)
  GUI_QUERY_10 = 10,   // answers GuiQuery10() as 0 or 1
  GUI_OP_11 = 11,      // GuiOp11(index)
  GUI_OP_12 = 12,      // GuiOp12(index)
};

// Host callback opcodes sent by the UI side.
enum {
  GHC_SET_TEXT = 6,        // index: pin; ptr: zero-terminated text
  GHC_GET_TEXT = 7,        // index: pin; answers a host-owned zero-terminated text
  GHC_OP_8 = 8,            // index, value, ptr; answer returned to the caller
  GHC_GET_VALUE = 14,      // index: pin; ptr: 4-byte buffer the host fills
  GHC_SET_VALUE = 15,      // index: pin; value (int) or opt (float), the other 0
  GHC_GET_WIDE_TEXT = 17,  // index: pin; (0, 0): answers the length with terminator; (n, buf): fills buf
  GHC_OP_18 = 18,          // ptr
  GHC_OP_19 = 19,          // ptr
  GHC_QUERY_20 = 20,       // ptr; answer read as a truth value
};

// The two exports of a two-entry module library. getModuleProperties may be
// called at any time; makeModule creates one instance per call.
typedef int32_t (*TQGetModulePropertiesFunction)(int32_t index, TQModuleProperties* props);
typedef void* (*TQMakeModuleFunction)(int32_t index, int32_t type, TQHostCallback host_callback,
                                      int32_t host_context);

#ifdef __cplusplus
}  // extern "C"
#endif
