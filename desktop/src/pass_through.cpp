#include "pass_through.hpp"

#include <algorithm>

#include "http_text.hpp"

namespace lumora {

namespace {

void canonicalInto(std::string& out, std::string_view name) {
  out.resize(name.size());
  bool upper = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A name that is not a token is passed on as it came.
    if (!kTokenChars[static_cast<unsigned char>(c)]) return void(out.assign(name));
    c = lowerAscii(c);
    out[i] = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = c == '-';
  }
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  std::string out;
  canonicalInto(out, name);
  return out;
}

bool isHopByHop(std::string_view name) {
  // Told apart by length first: most names are none of these, and that costs one comparison.
  switch (name.size()) {
    case 4: return equalsIgnoreCase(name, "Host");
    case 10: return equalsIgnoreCase(name, "Connection");
    case 14: return equalsIgnoreCase(name, "Content-Length");
    case 17: return equalsIgnoreCase(name, "Transfer-Encoding");
    default: return false;
  }
}

namespace {

template <class Headers>
void copyEach(HeaderList& destination, const Headers& source) {
  destination.reserve(destination.size() + source.size() + 1);  // room for one set after
  for (const auto& [name, value] : source)
    if (!isHopByHop(name)) destination.emplace_back(canonicalHeaderKey(name), value);
}

}  // namespace

void copyHeaders(HeaderList& destination, const HeaderList& source) { copyEach(destination, source); }
void copyHeaders(HeaderList& destination, const HeaderViews& source) { copyEach(destination, source); }

void setHeader(HeaderList& headers, std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

UpstreamRequest buildUpstreamRequest(std::string method, std::string_view target,
                                     const HeaderViews& incoming, std::string body,
                                     const HandlerConfig& config) {
  UpstreamRequest up;
  up.method = std::move(method);
  up.url.reserve(config.cloudOrigin.size() + target.size());
  up.url.append(config.cloudOrigin).append(target);
  copyHeaders(up.headers, incoming);
  // Uncompressed answers can be passed on byte for byte as they arrive.
  setHeader(up.headers, "Accept-Encoding", "identity");
  up.body = std::move(body);
  up.timeout = config.exchangeTimeout;
  return up;
}

void answerHeaders(HeaderList& out, const HeaderList& upstream) {
  // What out held is written over in place: a connection's next answer reuses the room.
  std::size_t n = 0;
  auto next = [&]() -> std::pair<std::string, std::string>& {
    if (n == out.size()) out.emplace_back();
    return out[n++];
  };
  for (const auto& [name, value] : upstream) {
    // The offline layer owns caching of answers; the browser must never keep one of its own.
    if (isHopByHop(name) || equalsIgnoreCase(name, "Cache-Control")) continue;
    auto& header = next();
    canonicalInto(header.first, name);
    header.second.assign(value);
  }
  auto& cache = next();
  cache.first.assign("Cache-Control");
  cache.second.assign("no-store");
  out.resize(n);
}

HeaderList answerHeaders(const HeaderList& upstream) {
  HeaderList out;
  answerHeaders(out, upstream);
  return out;
}

}  // namespace lumora
