// Architecture for the benchmark peers: the generated class alone, on the base classes of the installed compiler's headers.
#include <math.h>
#include <algorithm>
#include <faust/gui/meta.h>
#include <faust/gui/UI.h>
#include <faust/dsp/dsp.h>
using std::max;
using std::min;

<<includeIntrinsic>>
<<includeclass>>
// Every peer header names its own class; the next one included must not inherit this name.
#undef FAUSTCLASS
