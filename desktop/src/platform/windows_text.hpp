// Text at the Windows API boundary. The host keeps every text in UTF-8; Windows speaks UTF-16,
// and its narrow ("ANSI") functions would garble a user folder such as C:\Users\João.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

namespace lumora {

inline std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// An environment variable in UTF-8; nullopt when it is not set.
inline std::optional<std::string> environmentVariable(const char* name) {
  std::wstring wname = widen(name);
  ::SetLastError(ERROR_SUCCESS);  // a variable set to "" also reads as 0 characters
  DWORD size = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(n);
  return narrow(value);
}

// The system's message for a Windows error code, without the trailing line break.
// module: a library with a message table of its own (winhttp.dll), or nullptr for the system's.
inline std::string systemMessage(DWORD code, HMODULE module = nullptr) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  DWORD n = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", n);
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(code);
  return narrow(message);
}

}  // namespace lumora
