// Exchanges for an event loop, made of the blocking exchange: each runs in a thread of its own
// and hands the answer to the loop's thread piece by piece, waiting until the loop has taken a
// piece before it reads the next, so a slow browser still holds the cloud back. Used where the
// platform's client has no way into the loop (WinHTTP calls back on threads of its own).
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "upstream.hpp"

namespace lumora {

struct UpstreamLoop : std::enable_shared_from_this<UpstreamLoop> {
  UpstreamLoop(std::shared_ptr<UpstreamClient> c, boost::asio::io_context& i)
      : client(std::move(c)), ioc(i) {}
  std::shared_ptr<UpstreamClient> client;
  boost::asio::io_context& ioc;
};

struct UpstreamCall : std::enable_shared_from_this<UpstreamCall> {
  std::shared_ptr<UpstreamLoop> loop;
  UpstreamStream stream;
  std::mutex m;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<std::string_view> piece;  // in the exchange thread's buffer while it waits
  bool waitingForRoom = false;             // loop side only

  // On the loop's thread: hands the waiting piece over, or waits for room.
  void offer() {
    std::string_view bytes;
    {
      std::lock_guard lock(m);
      if (cancelled || !piece) return;
      bytes = *piece;
    }
    if (!stream.body(bytes)) {
      waitingForRoom = true;
      return;
    }
    std::lock_guard lock(m);
    piece.reset();
    cv.notify_all();
  }
};

std::shared_ptr<UpstreamLoop> makeUpstreamLoop(std::shared_ptr<UpstreamClient> client,
                                               boost::asio::io_context& ioc) {
  return std::make_shared<UpstreamLoop>(std::move(client), ioc);
}

// Exchanges under way end on their own (the browser's end cancels them, the bound ends the
// rest); each one's thread holds what it needs until then.
void closeUpstreamLoop(UpstreamLoop&) {}

std::shared_ptr<UpstreamCall> startExchange(UpstreamLoop& loop, UpstreamRequest request,
                                            UpstreamStream stream) {
  auto call = std::make_shared<UpstreamCall>();
  call->loop = loop.shared_from_this();
  call->stream = std::move(stream);
  auto run = [call, request = std::move(request)]() mutable {
    UpstreamResult result;
    {
      UpstreamSink sink;
      sink.head = [&](int status, const HeaderList& headers) {
        boost::asio::post(call->loop->ioc, [call, status, headers] {
          if (!call->cancelled) call->stream.head(status, headers);
        });
        std::lock_guard lock(call->m);
        return !call->cancelled;
      };
      sink.body = [&](std::string_view bytes) {
        std::unique_lock lock(call->m);
        if (call->cancelled) return false;
        call->piece = bytes;
        boost::asio::post(call->loop->ioc, [call] { call->offer(); });
        call->cv.wait(lock, [&] { return !call->piece || call->cancelled; });
        call->piece.reset();
        return !call->cancelled;
      };
      sink.stillWanted = [&] {
        std::lock_guard lock(call->m);
        return !call->cancelled;
      };
      result = exchange(call->loop->client, request, sink);
    }
    // The thread keeps nothing once the loop has the result: whatever the call holds is let go
    // on the loop's thread.
    auto& ioc = call->loop->ioc;
    boost::asio::post(ioc, [call = std::move(call), result = std::move(result)] {
      if (!call->cancelled) call->stream.end(result);
    });
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::exception& e) {
    boost::asio::post(loop.ioc, [call, error = std::string(e.what())] {
      if (!call->cancelled) call->stream.end({UpstreamEnd::Unreachable, error});
    });
  }
  return call;
}

void resumeExchange(UpstreamCall& call) {
  if (!call.waitingForRoom) return;
  call.waitingForRoom = false;
  call.offer();
}

void cancelExchange(UpstreamCall& call) {
  std::lock_guard lock(call.m);
  call.cancelled = true;
  call.cv.notify_all();
}

}  // namespace lumora
