/* The one export of a single-entry module library, `main`, written in C because C++ reserves the name. */
#include "tq_main_entry.h"

/* Not a program's entry point: the host calls it once per instance. The body
 * carries another name and `main` is only an alias of it, because GCC starts
 * a function body named main with a call that runs the global constructors
 * (on mingw), which a library must not do. */
#pragma GCC diagnostic ignored "-Wmain"

#if defined(_WIN32)
#define TQSE_EXPORT /* the library's .def file names the one export */
#else
#define TQSE_EXPORT __attribute__((visibility("default")))
#endif

TQMainRecord* tqse_main(TQMainHostCallback host_callback);

TQMainRecord* tqse_main(TQMainHostCallback host_callback) { return tqse_create_module(host_callback); }

TQSE_EXPORT TQMainRecord* main(TQMainHostCallback host_callback) __attribute__((alias("tqse_main")));
