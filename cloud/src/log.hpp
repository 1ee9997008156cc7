// The service's line log: "YYYY/MM/DD HH:MM:SS message" in local time on standard error.
#pragma once

#include <string>
#include <string_view>

namespace lumora::cloud {

std::string formatLogLine(std::string_view message);
void logToStderr(std::string_view message);

}  // namespace lumora::cloud
