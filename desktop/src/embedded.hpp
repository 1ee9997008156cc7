// The served file set, compiled into the executable by the build.
#pragma once

#include <optional>
#include <string_view>

namespace lumora {

// name is relative to the frontend folder ("index.html"); nullopt when no such file.
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace lumora
