/*
 * Runs a test program on Windows through CreateProcessW, with an exact environment block and
 * working folder. Process.id carries the process HANDLE cast to an integer. waitProcess and
 * killProcess close that handle and reset the id to 0, so each handle is closed once. A failed
 * start returns an id of 0, which both functions treat as no process.
 */
#include <algorithm>
#include <thread>
#include <vector>

#include "platform/launcher.hpp"
#include "platform/windows_text.hpp"
#include "process.hpp"

namespace lumora::test {

Process startProcess(const std::string& program, const std::map<std::string, std::string>& env,
                     const std::string& cwd) {
  // The environment block: NAME=value entries, sorted without regard to case as Windows keeps
  // them, each ended by a NUL, and one more NUL at the end.
  std::vector<std::wstring> entries;
  for (const auto& [k, v] : env) entries.push_back(widen(k + "=" + v));
  // Sorting is case-insensitive: with names a and B, std::map yields B first (66 < 97), but the
  // block puts a first.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  block += L'\0';

  std::wstring app = widen(program);
  // The command line starts with the program itself, quoted as the launcher quotes it, so the
  // program sees its own path as argument zero.
  std::wstring line = widen(commandLine({program, {}}));
  std::wstring folder = widen(cwd);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CREATE_UNICODE_ENVIRONMENT is required because block holds wide characters.
  if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), folder.c_str(), &startup, &info))
    return {};
  ::CloseHandle(info.hThread);
  // Only the process handle is kept; the thread handle is closed at once because nothing uses it.
  return {reinterpret_cast<long long>(info.hProcess)};
}

std::optional<int> waitProcess(Process& p, std::chrono::milliseconds timeout) {
  if (p.id == 0) return std::nullopt;
  HANDLE h = reinterpret_cast<HANDLE>(p.id);
  // Any result other than signalled, including a failed wait, reads as not ended, and the handle
  // stays open.
  if (::WaitForSingleObject(h, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(h, &code);
  ::CloseHandle(h);
  p.id = 0;
  return static_cast<int>(code);
}

void killProcess(Process& p) {
  if (p.id == 0) return;
  HANDLE h = reinterpret_cast<HANDLE>(p.id);
  ::TerminateProcess(h, 137);
  ::WaitForSingleObject(h, 10'000);
  ::CloseHandle(h);
  p.id = 0;
}

}  // namespace lumora::test
