// Sockets and timers tied to the io_context's own executor type. The default, polymorphic
// executor costs an indirect call and a copy on every operation of every request.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace lumora {

using LoopExecutor = boost::asio::io_context::executor_type;
using LoopSocket = boost::asio::ip::tcp::socket::rebind_executor<LoopExecutor>::other;
using LoopTimer = boost::asio::steady_timer::rebind_executor<LoopExecutor>::other;

}  // namespace lumora
