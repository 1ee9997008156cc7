// Opening the app window. One implementation per platform.
#pragma once

#include <string>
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

}  // namespace lumora
