// The pure pieces of the cloud pass-through: header rules and the upstream request.
#pragma once

#include <string>
#include <string_view>

#include "host.hpp"
#include "platform/upstream.hpp"

namespace lumora {

inline constexpr std::string_view kOfflineBody =
    "{\"detail\":\"Servidor indispon\xC3\xADvel. Consulte a fila de sincroniza\xC3\xA7\xC3\xA3o "
    "neste computador.\"}";

// "content-type" -> "Content-Type"; a name with bytes that cannot stand in a header name is
// returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

bool isHopByHop(std::string_view name);

// Appends every source header but the hop-by-hop ones, under its canonical name, behind what
// the destination already holds.
void copyHeaders(HeaderList& destination, const HeaderList& source);
void copyHeaders(HeaderList& destination, const HeaderViews& source);

// Removes every header called name (any case), then adds name: value.
void setHeader(HeaderList& headers, std::string_view name, std::string_view value);

// The upstream request for one browser request; target is the request target exactly as sent
// (path and query).
UpstreamRequest buildUpstreamRequest(std::string method, std::string_view target,
                                     const HeaderViews& incoming, std::string body,
                                     const HandlerConfig& config);

// The answer's headers as the browser gets them: returned, or written over what out holds.
HeaderList answerHeaders(const HeaderList& upstream);
void answerHeaders(HeaderList& out, const HeaderList& upstream);

}  // namespace lumora
