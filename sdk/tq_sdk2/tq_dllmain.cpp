// The library's load-time entry routine on Windows: records the instance handle, nothing else.
#if defined(_WIN32)
#include <windows.h>

HINSTANCE tq_instance_handle = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
  tq_instance_handle = instance;
  return TRUE;
}
#endif
