// Constants and the per-handler configuration shared by the host's pieces.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

inline constexpr std::string_view kVersion = "1.1.0";
inline constexpr std::string_view kLocalAddress = "127.0.0.1";
inline constexpr unsigned short kLocalPort = 48765;
inline constexpr std::string_view kLocalAuthority = "127.0.0.1:48765";
inline constexpr std::string_view kLocalOrigin = "http://127.0.0.1:48765";
inline constexpr std::string_view kAppAddress = "http://127.0.0.1:48765/app/";

inline constexpr std::size_t kRequestBodyLimit = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kExchangeTimeout{30'000};
inline constexpr std::chrono::milliseconds kReadHeaderTimeout{5'000};
inline constexpr std::chrono::milliseconds kLaunchDelay{500};

// Header lines in arrival order; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Headers read where they lie, in a request that outlives the list.
using HeaderViews = std::vector<std::pair<std::string_view, std::string_view>>;

std::string appDataDir();

// What one front door needs. The shipped program uses the defaults; tests bind other ports,
// point at their own upstream and lower the limits so that boundaries are quick to reach.
struct HandlerConfig {
  std::string localAuthority{kLocalAuthority};
  std::string localOrigin{kLocalOrigin};
  std::string cloudOrigin;  // set from the build setting by the program
  std::size_t bodyLimit = kRequestBodyLimit;
  std::chrono::milliseconds exchangeTimeout = kExchangeTimeout;
  std::chrono::milliseconds readHeaderTimeout = kReadHeaderTimeout;
  std::function<std::string()> dataDir = appDataDir;
};

}  // namespace lumora
