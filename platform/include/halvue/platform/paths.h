// Where the program's files live: the executable's directory and the configuration file.
#pragma once

#include <filesystem>
#include <string>

namespace halvue::platform {

// Name of the configuration file beside the executable.
inline constexpr const char* kConfigFileName = "MarloCam.dat";

// Directory of the running executable (from /proc/self/exe), without a trailing separator.
// Falls back to the current directory when it cannot be found. Thread-safe.
std::filesystem::path ExecutableDirectory();

// The executable's directory as text with a trailing '/', the default for the movie and JPEG
// directories. Thread-safe.
std::string ExecutableDirectoryText();

// The configuration file: the override when one is set, else kConfigFileName beside the
// executable. Built anew on every call. Thread-safe.
std::filesystem::path ConfigFilePath();

// Sets (or, with an empty path, clears) the override. Relative paths are made absolute against
// the current directory at the time of the call. Thread-safe.
void SetConfigFileOverride(const std::filesystem::path& file);

// Looks for "--config FILE" or "--config=FILE" in argv, sets the override and removes the
// option from argv (argc shrinks) so that later parsers never see it. Returns an empty string
// on success (also when the option is absent), else an error line for the user. Call once at
// start-up before threads run; argv stays owned by the caller.
std::string ConsumeConfigArgument(int& argc, char** argv);

}  // namespace halvue::platform
