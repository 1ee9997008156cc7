// Opening the app window on Windows: Microsoft Edge in app mode with the profile in the data
// folder, else the system's default browser through the command interpreter's "start", else
// through the URL protocol handler.
#include "../host.hpp"
#include "data_dir.hpp"
#include "launcher.hpp"
#include "windows_text.hpp"

namespace lumora {

namespace {

std::string systemDirectory() {
  wchar_t buffer[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\System32";
  return narrow(std::wstring_view(buffer, n));
}

bool exists(const std::string& path) {
  return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string fullPath(const std::string& path) {
  std::wstring wide = widen(path);
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD n = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return path;
  full.resize(n);
  return joinPath(narrow(full), "");
}

}  // namespace

std::vector<std::string> edgeCandidates(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  static constexpr const char* kEdge = "Microsoft\\Edge\\Application\\msedge.exe";
  std::vector<std::string> candidates;
  for (const char* name : {"PROGRAMFILES(X86)", "PROGRAMFILES"})
    if (auto folder = getenv(name); folder && !folder->empty())
      candidates.push_back(joinPath(*folder, kEdge));
  candidates.push_back("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
  candidates.push_back("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
  return candidates;
}

std::vector<Launch> defaultBrowserLaunches(const std::string& systemDir, const std::string& url) {
  // The empty argument is start's window title: without it, start would take a quoted
  // address for the title.
  return {{joinPath(systemDir, "cmd.exe"), {"/c", "start", "", url}},
          {joinPath(systemDir, "rundll32.exe"), {"url.dll,FileProtocolHandler", url}}};
}

std::string quoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argument);
  // Inside quotes, backslashes are literal except in front of a quote, where each pair reads
  // as one backslash; so double those runs, and the run before the closing quote.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string commandLine(const Launch& launch) {
  std::string line = quoteArgument(launch.program);
  for (const auto& argument : launch.args) {
    line += ' ';
    line += quoteArgument(argument);
  }
  return line;
}

std::string startDetached(const Launch& launch) {
  std::wstring program = widen(launch.program);
  std::wstring line = widen(commandLine(launch));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The host has no console; a console program (cmd) would get a window of its own, flashing
  // on the screen, unless told to run without one. Windowed programs ignore the flag. Nothing
  // of the host is inherited: the browser must not hold the listening socket.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process))
    return launch.program + ": " + systemMessage(::GetLastError());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

std::string startFirst(const std::vector<std::string>& candidates,
                       const std::vector<std::string>& switches,
                       const std::vector<Launch>& fallbacks) {
  std::string error = "nothing to start";
  for (const auto& candidate : candidates) {
    if (!exists(candidate)) continue;
    error = startDetached({candidate, switches});
    if (error.empty()) return {};
  }
  for (const auto& launch : fallbacks) {
    error = startDetached(launch);
    if (error.empty()) return {};
  }
  return error;
}

std::string launchBrowser() {
  std::string profile = joinPath(appDataDir(), "EdgeProfileV2");
  makePrivateDirs(profile);
  return startFirst(edgeCandidates(environmentVariable), appWindowSwitches(fullPath(profile)),
                    defaultBrowserLaunches(systemDirectory(), std::string(kAppAddress)));
}

}  // namespace lumora
