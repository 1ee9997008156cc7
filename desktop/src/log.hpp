// The host's line logger: "YYYY/MM/DD HH:MM:SS message" in local time, nothing else.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace lumora {

std::string formatLogLine(const std::tm& localTime, std::string_view message);

// Where lines go from now on; standard error until set. The caller keeps ownership.
void setLogDestination(std::FILE* file);
void logLine(std::string_view message);

}  // namespace lumora
