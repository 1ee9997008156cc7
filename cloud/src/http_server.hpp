// The HTTP server: one thread per connection, each request through the router, one log line per
// request (method, path without its query, status, milliseconds).
#pragma once

#include <memory>
#include <string>

#include "service.hpp"

namespace lumora::cloud {

struct Server;

struct StartedServer {
  std::unique_ptr<Server, void (*)(Server*)> server{nullptr, nullptr};
  unsigned short port = 0;  // the port bound, also when 0 was asked for
  std::string error;
};

// Binds address:port and serves from a thread of its own until stopped.
StartedServer startServer(Service& service, const std::string& address, unsigned short port);

// Closes the listener and every connection, and waits for requests under way to finish.
void stopServer(Server& server);

}  // namespace lumora::cloud
