// Where the program's files live: the configuration file and the default picture and video
// folders, in the places the XDG base directory and user directory rules give.
#pragma once

#include <filesystem>
#include <string>

namespace halvue::platform {

// Name of the configuration file.
inline constexpr const char* kConfigFileName = "MarloCam.dat";

// Directory of the running executable (from /proc/self/exe), without a trailing separator.
// Falls back to the current directory when it cannot be found. Thread-safe.
std::filesystem::path ExecutableDirectory();

// The executable's directory as text with a trailing '/'. Thread-safe.
std::string ExecutableDirectoryText();

// The user's home: $HOME when it is absolute, else the password database's entry, else "/".
// Read anew on every call. Thread-safe.
std::filesystem::path HomeDirectory();

// The program's configuration folder: $XDG_CONFIG_HOME/halvue, or ~/.config/halvue when the
// variable is unset, empty or relative (such values are to be ignored). Read anew on every
// call; nothing is created. Thread-safe.
std::filesystem::path ConfigDirectory();

// Makes ConfigDirectory() and any missing folder above it, each with mode 0700 as the XDG rules
// ask. True when the folder exists afterwards. Thread-safe.
bool CreateConfigDirectory();

// The configuration file: the override when one is set, else kConfigFileName in
// ConfigDirectory(). Built anew on every call. Thread-safe.
std::filesystem::path ConfigFilePath();

// Where older versions kept the configuration file: beside the executable. Thread-safe.
std::filesystem::path LegacyConfigFilePath();

// Sets (or, with an empty path, clears) the override. Relative paths are made absolute against
// the current directory at the time of the call. Thread-safe.
void SetConfigFileOverride(const std::filesystem::path& file);

// True while an override is set. Thread-safe.
bool HasConfigFileOverride();

// Looks for "--config FILE" or "--config=FILE" in argv, sets the override and removes the
// option from argv (argc shrinks) so that later parsers never see it. Returns an empty string
// on success (also when the option is absent), else an error line for the user. Call once at
// start-up before threads run; argv stays owned by the caller.
std::string ConsumeConfigArgument(int& argc, char** argv);

// The one-time adoption of a configuration file left beside the executable.
struct LegacyConfigResult {
    enum Kind { kNothing, kCopied, kFailed };
    Kind kind = kNothing;
    std::string message;  // one line for the user when kind is not kNothing
};

// When no override is set, no file exists at ConfigFilePath() and one exists at
// `legacy`, copies it there (creating the folder) and says so; the old file is left as it
// was. The copy appears whole or not at all. Call at start-up before threads run.
LegacyConfigResult AdoptLegacyConfigFile(
    const std::filesystem::path& legacy = LegacyConfigFilePath());

// Default folders for snapshots and recordings: a "Halvue" folder in the user's pictures and
// videos folders (as the desktop's user directories name them), as text with a trailing '/'.
// Not created here; the snapshot and recording paths create them on first use. Thread-safe.
std::string DefaultSnapshotDirectoryText();
std::string DefaultRecordingDirectoryText();

}  // namespace halvue::platform
