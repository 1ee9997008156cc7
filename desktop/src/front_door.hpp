// The local front door: the guard, the route table with its path cleaning, the embedded files
// and the status endpoint. Everything here is a pure function of the request; the server
// (server.cpp) reads and writes the bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host.hpp"

namespace lumora {

// A plain-text platform error reply, or any complete answer that is not streamed.
struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
};

Reply textReply(int status, std::string_view message);

// Percent-decodes a request path; nullopt for a broken escape.
std::optional<std::string> decodePath(std::string_view raw);
// Escapes a decoded path the way a redirect location writes it.
std::string escapePath(std::string_view path);
// The router's cleaning: one slash per step, no "." or "..", a trailing slash kept.
std::string cleanPath(std::string_view path);

// Where a request goes once it has passed the guard.
enum class Route { Redirect, Frontend, Status, PassThrough };

struct Routing {
  Route route;
  Reply redirect;  // filled for Route::Redirect
};

// decodedPath is the request's decoded path, rawQuery the query as sent (without "?").
Routing chooseRoute(std::string_view decodedPath, std::string_view rawQuery);

// The guard's refusal, or nullopt to let the request through. host is the Host header, or the
// authority of an absolute request target.
std::optional<Reply> guard(std::string_view host, std::string_view origin,
                           const HandlerConfig& config);

// The extension from the last dot, not looking past the last slash or backslash; empty when
// the name has none.
std::string_view extensionOf(std::string_view name);
// The media type of an extension, empty when unknown.
std::string_view mediaTypeOf(std::string_view extension);

// A file of the browser app: the answer's head, and the file's bytes where they lie in the
// executable for the program's whole life, so that they go out without a copy. A missing file
// gets a complete answer and no bytes.
struct FileReply {
  Reply head;
  std::string_view bytes;
};
FileReply frontendFile(std::string_view decodedPath);
// The same answer with the bytes in its body.
Reply serveFrontend(std::string_view decodedPath);

// Counts the records of the previous edition's queue file: 0 when it cannot be read, -1 when
// it is not a JSON array.
long long legacyPending(const std::string& dataDir);
std::string statusDocument(long long legacyPendingCount);
Reply desktopStatus(const HandlerConfig& config);

}  // namespace lumora
