/*
 * Lists the switches that open the local app address maximized, in its own profile folder.
 */
#include "host.hpp"
#include "platform/launcher.hpp"

namespace lumora {

std::vector<std::string> appWindowSwitches(const std::string& profileDir) {
  return {"--user-data-dir=" + profileDir, "--app=" + std::string(kAppAddress),
          "--start-maximized", "--no-first-run"};
}

}  // namespace lumora
