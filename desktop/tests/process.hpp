// Running the real host program from a test.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace lumora::test {

struct Process {
  long long id = 0;
};

// Starts program with exactly this environment, in folder cwd.
Process startProcess(const std::string& program, const std::map<std::string, std::string>& env,
                     const std::string& cwd);
#ifndef _WIN32
// As startProcess, as the user uid with at most maxTasks threads and processes. A user that runs
// nothing else, so that only the program counts against the limit. maxDescriptors, when not 0,
// limits the descriptors the program may hold.
Process startProcessAs(const std::string& program, const std::map<std::string, std::string>& env,
                       const std::string& cwd, unsigned uid, unsigned maxTasks,
                       unsigned maxDescriptors = 0);
#endif
// The exit status, or nullopt when it has not ended within the time given.
std::optional<int> waitProcess(Process& p, std::chrono::milliseconds timeout);
void killProcess(Process& p);

}  // namespace lumora::test
