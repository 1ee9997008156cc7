// Opening the app window on POSIX systems: a Chromium-family browser from PATH in app mode with
// the profile in the data folder, else the desktop's default browser through xdg-open.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../host.hpp"
#include "data_dir.hpp"
#include "launcher.hpp"

namespace lumora {

namespace {

// The first executable called name in PATH; empty when there is none.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs(path);
  std::size_t i = 0;
  while (i <= dirs.size()) {
    auto end = dirs.find(':', i);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(i, end - i);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    i = end + 1;
  }
  return {};
}

// Closes every descriptor from first up, except keep. Called between fork and exec.
void closeFrom(int first, int keep, int highest) {
  auto closeRange = [highest](int from, int to) {
    if (from > to) return;
    if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
    for (int fd = from; fd <= std::min(to, highest); ++fd) ::close(fd);
  };
  closeRange(first, keep - 1);
  closeRange(keep + 1, std::numeric_limits<int>::max());
}

}  // namespace

std::string startDetached(const Launch& launch) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The browser is started by a grandchild, so it belongs to init once the middle process has
  // been reaped: nothing is waited for and nothing is left a zombie. The pipe carries errno
  // back when exec fails; it closes silently when exec succeeds.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::strerror(errno);
  // Known before fork: between fork and exec only async-signal-safe calls are allowed.
  rlimit files{};
  int highest = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                    ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20)) - 1
                    : 65535;
  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::strerror(e);
  }
  if (middle == 0) {
    pid_t browser = ::fork();
    if (browser == 0) {
      ::setsid();
      // The browser outlives the host: it must keep none of the host's descriptors (the
      // listener above all, or the port stays taken after the host ends). Only the standard
      // streams and the report pipe, which closes itself on exec, stay.
      closeFrom(3, report[1], highest);
      ::execv(argv[0], argv.data());
      int e = errno;
      [[maybe_unused]] auto n = ::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    if (browser < 0) {
      int e = errno;
      [[maybe_unused]] auto n = ::write(report[1], &e, sizeof e);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) return launch.program + ": " + std::strerror(e);
  return {};
}

std::string launchBrowser() {
  std::string profile = joinPath(appDataDir(), "EdgeProfileV2");
  makePrivateDirs(profile);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(profile, ec);
  std::string profilePath = ec ? profile : absolute.lexically_normal().string();

  std::string lastError = "no browser found";
  for (const char* name : {"microsoft-edge", "microsoft-edge-stable", "chromium",
                           "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    std::string program = findOnPath(name);
    if (program.empty()) continue;
    lastError = startDetached({program, appWindowSwitches(profilePath)});
    if (lastError.empty()) return {};
  }
  std::string opener = findOnPath("xdg-open");
  if (opener.empty()) return "xdg-open: not found";
  return startDetached({opener, {std::string(kAppAddress)}});
}

}  // namespace lumora
