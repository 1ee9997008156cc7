/*
 * Stamps each message with the local date and time and a newline, then writes the whole line under
 * one mutex and flushes it, so lines from concurrent threads never interleave.
 */
#include "log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace lumora::cloud {

namespace {
std::mutex gLogMutex;
}

std::string formatLogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  // localtime_r fills the caller's struct, unlike localtime, so threads don't share a buffer.
  localtime_r(&now, &t);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(stamp);
  line += message;
  line += '\n';
  return line;
}

void logToStderr(std::string_view message) {
  std::string line = formatLogLine(message);
  std::lock_guard lock(gLogMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lumora::cloud
