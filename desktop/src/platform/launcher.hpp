// Opening the app window. One implementation per platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// A program to start: its path and its arguments (without the program itself).
struct Launch {
  std::string program;
  std::vector<std::string> args;
};

// The switches every app-window browser gets, in this order.
std::vector<std::string> appWindowSwitches(const std::string& profileDir);

// Starts the program without waiting for it. Returns an empty text when a process was
// started, otherwise what went wrong.
std::string startDetached(const Launch& launch);

// Opens the app window: an app-mode browser on the app address with a profile in the data
// folder, else the system's default browser. Empty when a process was started, otherwise the
// error of the last attempt.
std::string launchBrowser();

#ifdef _WIN32
// Where Edge may be installed, in the order tried; getenv is passed in so that the list can be
// checked for any environment.
std::vector<std::string> edgeCandidates(
    const std::function<std::optional<std::string>(const char*)>& getenv);

// The system's default browser on url when Edge cannot be started: the command interpreter's
// "start", then the URL protocol handler. Programs by full path in systemDir.
std::vector<Launch> defaultBrowserLaunches(const std::string& systemDir, const std::string& url);

// Starts the first candidate that exists and starts, with switches; else the first fallback
// that starts. Empty when a process was started, otherwise the error of the last attempt.
std::string startFirst(const std::vector<std::string>& candidates,
                       const std::vector<std::string>& switches,
                       const std::vector<Launch>& fallbacks);

// One argument written so that the program's command-line parser (CommandLineToArgvW, the C
// runtime) reads it back unchanged.
std::string quoteArgument(std::string_view argument);
// The whole command line of a launch: the program, then each argument, quoted.
std::string commandLine(const Launch& launch);
#endif

}  // namespace lumora
