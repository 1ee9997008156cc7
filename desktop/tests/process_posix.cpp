/*
 * Starts, waits for and kills child processes for tests on POSIX systems. Both start functions go
 * through one fork-and-exec helper. It takes a callback that runs in the child after the
 * descriptor cleanup and the folder change, which lets startProcessAs drop groups, set limits and
 * switch user just before exec. Process.id holds the child's pid. waitProcess and killProcess reap
 * the child and reset the id to 0 once it has been collected.
 */
#include <csignal>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process.hpp"

namespace lumora::test {

namespace {

// Builds argv and envp before the fork, so the child only closes, changes folder, runs the
// callback and execs. The strings stay alive because the child execs inside this call. Exit status
// 126 marks a failed chdir or callback, and 127 a failed execve.
Process start(const std::string& program, const std::map<std::string, std::string>& env,
              const std::string& cwd, const std::function<bool()>& inChild) {
  std::vector<std::string> entries;
  // std::map iterates in key order, so the program receives its environment sorted by name.
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = program;
  // argv[0] is also the path given to execve, which does no PATH lookup, so program must be a path
  // to the file.
  char* argv[] = {prog.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only the standard streams go to the program: whatever the test runner left open (CI's own
    // descriptors, with high numbers) would otherwise count among what the program holds.
    if (::close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    if (::chdir(cwd.c_str()) != 0 || !inChild()) ::_exit(126);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  return {pid};
}

}  // namespace

Process startProcess(const std::string& program, const std::map<std::string, std::string>& env,
                     const std::string& cwd) {
  return start(program, env, cwd, [] { return true; });
}

Process startProcessAs(const std::string& program, const std::map<std::string, std::string>& env,
                       const std::string& cwd, unsigned uid, unsigned maxTasks,
                       unsigned maxDescriptors) {
  // The steps run in order and stop at the first failure, which makes the child exit with 126.
  // Groups, gid and limits are changed while still privileged. setuid comes last because after it
  // the process can no longer change its ids. The same number serves as user and group.
  return start(program, env, cwd, [=] {
    // Soft and hard limit are both set to the same value, so the program cannot raise its own
    // limit.
    rlimit tasks{maxTasks, maxTasks};
    rlimit descriptors{maxDescriptors, maxDescriptors};
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 &&
           ::setrlimit(RLIMIT_NPROC, &tasks) == 0 &&
           (maxDescriptors == 0 || ::setrlimit(RLIMIT_NOFILE, &descriptors) == 0) &&
           ::setuid(uid) == 0;
  });
}

// Polls waitpid without blocking every 20 ms until the deadline. A death by signal becomes 128
// plus the signal number, so SIGKILL (9) gives 137. A zero timeout still checks once.
std::optional<int> waitProcess(Process& p, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(p.id), &status, WNOHANG);
    if (r == static_cast<pid_t>(p.id)) {
      p.id = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits in waitpid after SIGKILL so that the child is reaped and no zombie is left. After
// waitProcess has set id to 0, this returns at once.
void killProcess(Process& p) {
  if (p.id <= 0) return;
  ::kill(static_cast<pid_t>(p.id), SIGKILL);
  int status;
  ::waitpid(static_cast<pid_t>(p.id), &status, 0);
  p.id = 0;
}

}  // namespace lumora::test
