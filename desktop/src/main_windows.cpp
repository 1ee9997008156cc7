// The entry point of the Windows program: a GUI-subsystem process starts at WinMain and has no
// console window. The host itself takes no arguments.
#include <windows.h>

namespace lumora {
int runHost();
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return lumora::runHost(); }
