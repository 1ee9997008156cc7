// How the pass-through follows the cloud's redirects. Both platform clients follow them by
// these rules, so a redirected request reaches the same place in the same form everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/upstream.hpp"

namespace lumora {

inline constexpr int kMaxRedirects = 10;

bool isRedirect(int status);

// Where a redirect's Location leads from base (resolved as a browser does, fragment dropped);
// nullopt when it is not an http(s) address.
std::optional<std::string> resolveLocation(std::string_view base, std::string_view location);

// The request that follows a redirect with status to url. 301, 302 and 303 turn every method but
// GET and HEAD into a GET without a body; 307 and 308 repeat the request. The browser's
// credentials go only to the origin of firstUrl, the cloud they were meant for.
UpstreamRequest redirected(const UpstreamRequest& from, int status, std::string url,
                           std::string_view firstUrl);

}  // namespace lumora
