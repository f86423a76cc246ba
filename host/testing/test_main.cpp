// The GoogleTest main of every test program: module allocations are counted, and on Windows a crash ends the run with a failure at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tqtest/allocation_watch.h"

#if defined(_WIN32)
#include <windows.h>

namespace {
LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "unhandled exception 0x%08lx at %p\n",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
               info->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Without this, a crash under wine starts its debugger and the run hangs.
  SetUnhandledExceptionFilter(ExitOnCrash);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
  tqtest::WatchAllocations();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
