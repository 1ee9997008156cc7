// The local HTTP server: event loops, about one per core, each serving many connections with
// asynchronous operations; each request through the front door.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "host.hpp"
#include "platform/upstream.hpp"

namespace lumora {

struct HostContext {
  HandlerConfig config;
  std::shared_ptr<UpstreamClient> client;
};

// Opens a listener on address:port. Returns the error when the address cannot be bound.
boost::system::error_code openListener(boost::asio::ip::tcp::acceptor& acceptor,
                                       const char* address, unsigned short port);

// Serves the listener's connections until it is closed (operation_aborted) or fails. Runs the
// accept loop and one worker loop on ioc in the calling thread, the other worker loops on
// threads of their own; returns once every connection has ended.
boost::system::error_code serve(boost::asio::io_context& ioc,
                                boost::asio::ip::tcp::acceptor& acceptor,
                                std::shared_ptr<const HostContext> host);

}  // namespace lumora
