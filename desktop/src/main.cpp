// The desktop host: keeps the data folder and its log, serves the local origin, and opens the
// app window. The bound port is the single-instance lock.
#include <cstdio>
#include <system_error>
#include <thread>

#include "log.hpp"
#include "platform/data_dir.hpp"
#include "platform/launcher.hpp"
#include "server.hpp"

#ifndef LUMORA_CLOUD_ORIGIN
#error "LUMORA_CLOUD_ORIGIN must be set by the build"
#endif

namespace lumora {

int runHost() {
  std::string dataDir = appDataDir();
  makePrivateDirs(dataDir);
  std::FILE* logFile = openAppendPrivate(joinPath(dataDir, "startup.log"));
  if (logFile) setLogDestination(logFile);
  auto closeLog = [&] {
    if (!logFile) return;
    setLogDestination(nullptr);
    std::fclose(logFile);
  };
  logLine("Lumora Desktop " + std::string(kVersion));

  boost::asio::io_context ioc(1);
  boost::asio::ip::tcp::acceptor acceptor(ioc);
  std::string address(kLocalAddress);
  if (auto ec = openListener(acceptor, address.c_str(), kLocalPort)) {
    logLine("Inst\xC3\xA2ncia existente ou porta indispon\xC3\xADvel: listen tcp " +
            std::string(kLocalAuthority) + ": " + ec.message());
    launchBrowser();
    closeLog();
    return 0;
  }

  try {
    std::thread([] {
      std::this_thread::sleep_for(kLaunchDelay);
      launchBrowser();
    }).detach();
  } catch (const std::system_error& e) {
    // A user out of tasks: the host still serves, and the browser can be pointed at it by hand.
    logLine("Janela do aplicativo n\xC3\xA3o aberta: " + std::string(e.what()));
  }

  auto host = std::make_shared<HostContext>();
  host->config.cloudOrigin = LUMORA_CLOUD_ORIGIN;
  host->client = makeUpstreamClient();
  auto ec = serve(ioc, acceptor, host);
  if (ec && ec != boost::asio::error::operation_aborted) logLine("Servidor local: " + ec.message());
  boost::system::error_code ignored;
  acceptor.close(ignored);
  closeLog();
  return 0;
}

}  // namespace lumora

#ifndef _WIN32
int main() { return lumora::runHost(); }
#endif
