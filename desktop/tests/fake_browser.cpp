// A stand-in for a browser in the Windows tests: it writes down the arguments it was given,
// one per line in UTF-8, as the Windows command-line parser reads them, in "<its own path>.args",
// then exits. Installed as msedge.exe or registered as the http handler.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/windows_text.hpp"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring record = std::wstring(self, n) + L".args";
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::string lines;
  for (int i = 1; i < argc; ++i) lines += lumora::narrow(argv[i]) + "\n";
  ::LocalFree(argv);
  if (std::FILE* f = ::_wfopen(record.c_str(), L"ab")) {
    std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
  }
  return 0;
}
