/*
 * Implements the test servers and HTTP helpers. ScriptedServer runs an io_context on one thread
 * that only accepts. Each accepted socket goes to its own detached thread running the handler. A
 * shared State counts those threads and lists their native handles, so stop() can shut down the
 * connections still open and wait for the handlers. HostUnderTest serves the host on an ephemeral
 * port from a background thread. roundTrip drives one async step at a time with run and restart.
 * readRequest and writeResponse are blocking calls.
 */
#include "test_server.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace lumora::test {

// Beast reads no more than the buffer's free room (at least 512 bytes) at a time; large
// bodies come in far fewer reads with room for 64 KiB.
constexpr std::size_t kReadRoom = 64 * 1024;

// Binding to port 0 lets the system choose a free port, which is read back before the io thread
// starts.
ScriptedServer::ScriptedServer(ConnectionHandler handler)
    : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)),
      handler_(std::move(handler)) {
  port_ = acceptor_.local_endpoint().port();
  // The first accept is queued before run() starts, so the context has work and does not return at
  // once.
  acceptNext();
  thread_ = std::thread([this] { ioc_.run(); });
}

ScriptedServer::~ScriptedServer() { stop(); }

void ScriptedServer::acceptNext() {
  // Once stop() closes the acceptor, the pending accept completes with an error and the chain
  // ends, so ioc_.run() returns.
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(state_->m);
      ++state_->running;
      state_->open.push_back(socket.native_handle());
    }
    // The thread holds its own shared pointer to State and its own copy of the handler. This lets
    // it outlive the server when stop() gives up waiting.
    std::thread([state = state_, handler = handler_, s = std::move(socket)]() mutable {
      handler(s);
      {
        // Off the list before it closes, so that stop() never touches a reused handle.
        std::lock_guard lock(state->m);
        std::erase(state->open, s.native_handle());
      }
      boost::system::error_code ignored;
      s.shutdown(tcp::socket::shutdown_both, ignored);
      s.close(ignored);
      std::lock_guard lock(state->m);
      // The count drops only after the socket is closed, so a stop() that sees running at zero
      // knows every connection is closed.
      --state->running;
      state->cv.notify_all();
    }).detach();
    acceptNext();
  });
}

void ScriptedServer::stop() {
  // Runs once; the destructor calling it again does nothing.
  if (stopped_) return;
  stopped_ = true;
  // The acceptor is closed on the io thread, so only one thread ever touches it. join returns once
  // the accept chain has ended.
  net::post(ioc_, [this] { acceptor_.close(); });
  thread_.join();
  std::unique_lock lock(state_->m);
  // Shut down rather than closed: the handler thread still owns each socket and closes it itself.
  // The shutdown makes its blocked reads and writes return.
  for (auto handle : state_->open) {
#ifdef _WIN32
    // A blocking receive on Windows does not end when the socket is shut down; cancel it.
    ::shutdown(handle, SD_BOTH);
    ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)), nullptr);
#else
    ::shutdown(handle, SHUT_RDWR);
#endif
  }
  // Waits at most ten seconds. Handlers still running after that keep their detached threads.
  state_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state_->running == 0; });
}

std::shared_ptr<UpstreamClient> testUpstreamClient() {
  const char* only = std::getenv("LUMORA_TEST_UPSTREAM");
  // Passes false only when the variable is set to exactly curl; unset or any other value passes
  // true.
  return makeUpstreamClient(!(only && std::string_view(only) == "curl"));
}

HostUnderTest::HostUnderTest(HandlerConfig config) {
  if (auto ec = openListener(acceptor_, "127.0.0.1", 0)) throw boost::system::system_error(ec);
  port_ = acceptor_.local_endpoint().port();
  host_->config = std::move(config);
  // Authority and origin come from the bound port, so they are set after the listen and before
  // serving starts.
  host_->config.localAuthority = authority();
  host_->config.localOrigin = "http://" + authority();
  host_->client = testUpstreamClient();
  thread_ = std::thread([this] { serve(ioc_, acceptor_, host_); });
}

HostUnderTest::~HostUnderTest() {
  // The acceptor is closed on the io thread; join then waits for serve to return.
  net::post(ioc_, [this] { acceptor_.close(); });
  thread_.join();
}

// The acceptor closes when this returns, so nothing listens on the port, though another socket may
// bind it later.
unsigned short closedPort() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

tcp::socket connectTo(net::io_context& ioc, unsigned short port) {
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  return s;
}

// Each step runs the context until its work is done and then restarts it, because run() returns
// once no work remains. The single expiry covers connect, write and read together. An error stops
// at the first failing step.
RawResponse roundTrip(unsigned short port, const std::string& request,
                      std::chrono::milliseconds timeout) {
  RawResponse out;
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(timeout);
  stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                       [&](boost::system::error_code ec) { out.ec = ec; });
  ioc.run();
  if (out.ec) return out;
  ioc.restart();
  net::async_write(stream, net::buffer(request),
                   [&](boost::system::error_code ec, std::size_t) { out.ec = ec; });
  ioc.run();
  if (out.ec) return out;
  ioc.restart();
  beast::flat_buffer buffer;
  buffer.reserve(kReadRoom);
  http::response_parser<http::string_body> parser;
  parser.header_limit(1 << 20);  // as much as the host takes from the cloud
  // No body limit, so large test bodies are never cut off by the parser.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // The answer to a HEAD request has no body whatever its headers say.
  if (request.rfind("HEAD ", 0) == 0) parser.skip(true);
  http::async_read(stream, buffer, parser,
                   [&](boost::system::error_code ec, std::size_t) { out.ec = ec; });
  ioc.run();
  // After a read error, message holds whatever the parser had, often an empty response.
  out.message = parser.release();
  return out;
}

bool readRequest(tcp::socket& socket, beast::flat_buffer& buffer,
                 http::request<http::string_body>& request) {
  // reserve only grows, so a buffer reused over several requests keeps its room and any bytes
  // already read past the last request.
  if (buffer.capacity() < kReadRoom) buffer.reserve(kReadRoom);
  http::request_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::system::error_code ec;
  http::read(socket, buffer, parser, ec);
  if (ec) return false;
  request = parser.release();
  return true;
}

// prepare_payload sets Content-Length from the body. Write errors are dropped, because a client
// that has hung up is a case the tests arrange.
void writeResponse(tcp::socket& socket, http::response<http::string_body> response) {
  response.prepare_payload();
  boost::system::error_code ec;
  http::write(socket, response, ec);
}

}  // namespace lumora::test
