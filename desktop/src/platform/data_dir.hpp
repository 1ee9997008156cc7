// The per-user data folder and the files the host keeps in it. One implementation per platform.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace lumora {

// The folder choice without touching the environment: APPDATA joined with "Lumora" when set
// and non-empty, else the home folder joined with ".lumora", else ".".
std::string chooseDataDir(const std::optional<std::string>& appData,
                          const std::optional<std::string>& home);

// The path joining of this platform, cleaned (separators folded, "." and ".." resolved).
std::string joinPath(const std::string& base, const std::string& name);

// Creates the folder and its missing parents, owner-only. Returns false on failure.
bool makePrivateDirs(const std::string& path);

// Opens path for appending, created owner read/write when missing; nullptr on failure.
std::FILE* openAppendPrivate(const std::string& path);

}  // namespace lumora
