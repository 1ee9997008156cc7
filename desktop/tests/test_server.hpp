// Small real servers and clients for the host's tests: a scripted upstream standing in for the
// cloud, the host's own server on an ephemeral port, and a raw HTTP client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <utility>  // before Asio: its awaitable header uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server.hpp"

namespace lumora::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// One accepted connection of a scripted server: the handler reads and writes on it directly.
using ConnectionHandler = std::function<void(tcp::socket&)>;

// Accepts on 127.0.0.1 (ephemeral port) and runs the handler for each connection in a thread
// of its own. Stopping closes the listener, shuts down the connections still open (a client's
// pool may keep them for a while) and waits for the running handlers.
class ScriptedServer {
 public:
  explicit ScriptedServer(ConnectionHandler handler);
  ~ScriptedServer();
  unsigned short port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void stop();

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    std::vector<tcp::socket::native_handle_type> open;
  };
  void acceptNext();
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  ConnectionHandler handler_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
  unsigned short port_ = 0;
  bool stopped_ = false;
};

// The client the program uses; with LUMORA_TEST_UPSTREAM=curl set, the one that sends every
// exchange through curl, so that the same tests cover both ways a plain-http cloud is reached.
std::shared_ptr<UpstreamClient> testUpstreamClient();

// The host's front door on an ephemeral port, served exactly as the program serves it.
class HostUnderTest {
 public:
  explicit HostUnderTest(HandlerConfig config);
  ~HostUnderTest();
  unsigned short port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  const HandlerConfig& config() const { return host_->config; }

 private:
  net::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::shared_ptr<HostContext> host_ = std::make_shared<HostContext>();
  std::thread thread_;
  unsigned short port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on.
unsigned short closedPort();

// Sends raw bytes, then reads one response. Empty response with ec set when none arrived.
struct RawResponse {
  http::response<http::string_body> message;
  boost::system::error_code ec;
};
RawResponse roundTrip(unsigned short port, const std::string& request,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A connected socket for tests that need to pace the exchange themselves.
tcp::socket connectTo(net::io_context& ioc, unsigned short port);

// Reads one request from a connection of a scripted server; false when none came.
bool readRequest(tcp::socket& socket, beast::flat_buffer& buffer,
                 http::request<http::string_body>& request);
void writeResponse(tcp::socket& socket, http::response<http::string_body> response);

}  // namespace lumora::test
