// Private files of the data folder: only the service's own user may read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::cloud {

std::string joinPath(const std::string& base, const std::string& name);

// Creates the folder and its missing parents with mode 0700. False when it is not a folder.
bool makePrivateDirs(const std::string& path);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Writes a file that must not exist yet, with mode 0600. False when it exists or cannot be written.
bool writeNewPrivateFile(const std::string& path, std::string_view content);

// Narrows an existing file to mode 0600. False when that fails.
bool keepPrivate(const std::string& path);

// Appends one line (a newline is added) to a file with mode 0600, created when missing.
bool appendPrivateLine(const std::string& path, std::string_view line);

bool fileExists(const std::string& path);
void removeFile(const std::string& path);

}  // namespace lumora::cloud
