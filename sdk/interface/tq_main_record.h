/* The single-entry record, the shapes of the functions reached through it, its magic word and text room. */
#ifndef TQ_MAIN_RECORD_H
#define TQ_MAIN_RECORD_H

#include <stdint.h>

#include "tq_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TQMainRecord TQMainRecord;

/* The three function shapes take the record as an untyped address: host and
 * module are built apart and share only this layout, not a C++ type, so a
 * checker that compares function types across the call sees the same type on
 * both sides. */

/* Host callback of the single-entry form. `record` is always the module's own
 * TQMainRecord; a sample clock travels in `ptr` as an integer. */
typedef int32_t (*TQMainHostCallback)(void* record, int32_t opcode, int32_t index,
                                      int32_t value, void* ptr, float opt);

/* Record dispatcher: MOD_* requests of the host, one call at a time. */
typedef int32_t (*TQMainDispatcher)(void* record, int32_t opcode, int32_t index,
                                    int32_t value, void* ptr, float opt);

/* Record process-block function: one call per block; the module cuts the
 * block at its queued events itself. */
typedef void (*TQMainProcessBlock)(void* record, int32_t start, int32_t count);

/* The single export `main`: creates one module object and answers its record,
 * or null when the object cannot be allocated. */
typedef TQMainRecord* (*TQMainFunction)(TQMainHostCallback host_callback);

/* Identification word of the record: the four letters TQSE ("single entry"),
 * value 0x54515345, bytes 'E','S','Q','T' in memory. It differs from the
 * two-entry records' words so that a host can tell the layouts apart. */
#define TQ_MAIN_MAGIC 0x54515345

/* Room the host gives MOD_GET_UNIQUE_ID and MOD_GET_NAME: 13 bytes, i.e. up to
 * 12 characters and the terminator. The frame never writes a longer text
 * (it answers 0 instead) and never writes past a text's terminator. */
#define TQ_MAIN_TEXT_ROOM 13

/* Event type of a module's own delayed call (RunDelayed). The host may not
 * post it: MOD_ADD_EVENT ignores events of this type. */
#define TQ_EV_DELAYED_CALL 3

/* Embedded in the module object; `main` answers its address. On 32-bit
 * targets it is 27 words, 108 bytes, without padding; on 64-bit targets the
 * three addresses are pointers with natural alignment, every other word stays
 * int32_t, and the order is the same (tq_layout.h checks both). */
struct TQMainRecord {
  int32_t magic;                     /* TQ_MAIN_MAGIC */
  TQMainDispatcher dispatcher;       /* host -> module requests */
  int32_t reserved1[6];              /* 0 */
  void* object;                      /* the module object */
  int32_t reserved2;                 /* 0 */
  int32_t one;                       /* 1 */
  TQMainProcessBlock process_block;  /* one call per block */
  int32_t reserved3[15];             /* 0 */
};

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* TQ_MAIN_RECORD_H */
