/* The link between the C export `main` and the module class that a deliverable instantiates. */
#ifndef TQ_MAIN_ENTRY_H
#define TQ_MAIN_ENTRY_H

#include "tq_main_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates one module object and answers its record, or null when the object
 * cannot be allocated. Defined by TQ_DEFINE_MAIN_ENTRY in the module's code;
 * called only by `main`. */
TQMainRecord* tqse_create_module(TQMainHostCallback host_callback);

#ifdef __cplusplus
}  /* extern "C" */

#include <new>

/* Defines tqse_create_module for the deliverable's Module class. */
#define TQ_DEFINE_MAIN_ENTRY(ModuleClass)                                           \
  extern "C" TQMainRecord* tqse_create_module(TQMainHostCallback host_callback) {  \
    ModuleClass* module = new (std::nothrow) ModuleClass(host_callback);           \
    return module == nullptr ? nullptr : module->record();                         \
  }
#endif

#endif /* TQ_MAIN_ENTRY_H */
