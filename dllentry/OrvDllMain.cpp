// The entry callback of every Windows deliverable.
//
// The runtime's start-up code (DllMainCRTStartup) calls it after it has
// initialised itself, which on process attach includes the static
// initialisers (the engine's load-time probe among them), and before it
// tears itself down on detach. The callback has nothing to add: it accepts
// every notification, reads nothing, calls nothing, and leaves thread
// notifications switched on.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
