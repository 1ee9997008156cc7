/*
 * Writes timestamped lines to standard error or to a file set at run time. A single mutex guards
 * the destination and each write, so lines from logLine do not interleave, and passing nullptr
 * returns output to standard error.
 */
#include "log.hpp"

#include <chrono>
#include <mutex>

namespace lumora {

namespace {

std::mutex gLogMutex;
std::FILE* gLogFile = nullptr;  // nullptr: standard error

std::tm localNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, hence the offsets.
std::string formatLogLine(const std::tm& t, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(stamp);
  line += message;
  line += '\n';
  return line;
}

void setLogDestination(std::FILE* file) {
  std::lock_guard lock(gLogMutex);
  gLogFile = file;
}

void logLine(std::string_view message) {
  // Formatting happens before the lock so the lock is held only for the write.
  std::string line = formatLogLine(localNow(), message);
  std::lock_guard lock(gLogMutex);
  std::FILE* out = gLogFile ? gLogFile : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace lumora
