// A shared library that loads but exports none of the module entry points, for the loader's message.
extern "C" __attribute__((visibility("default"))) int tqhost_test_unrelated_function() { return 7; }
