// tqvalidate: checks module libraries the way a demanding host would (see validate.h).
#include "validate.h"

int main(int argc, char** argv) { return tqvalidate::ValidateMain(argc, argv); }
