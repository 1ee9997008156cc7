// The health probe the offline layer sends before it delivers queued sales.
#include "modules.hpp"

namespace lumora::cloud {

Module healthModule() {
  Module m;
  m.name = "health";
  m.addRoutes = [](Routes& r) {
    addRoute(r, "GET", "/health", Access::Public, "", [](Call&) {
      return jsonReply(200, {{"status", "ok"}, {"servico", "lumora-cloud"}});
    });
  };
  return m;
}

}  // namespace lumora::cloud
