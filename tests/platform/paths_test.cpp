/*
 * Checks how the configuration file, its folder and the default picture and video folders are
 * derived from the environment, and when asking, copying or saving creates something on disk.
 * Tests that use the disk point HOME or XDG_CONFIG_HOME into a TempDir through ScopedEnv, which
 * puts the old value back at the end of its scope. The override set by SetConfigFileOverride()
 * outlasts a test, so tests that depend on it clear it first, and those that set it clear it again
 * before they end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>
#include <optional>

#include "halvue/platform/paths.h"
#include "halvue/platform/profile.h"
#include "temp_dir.h"

using namespace halvue::platform;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable (nullopt: unsets it) for one scope.
class ScopedEnv {
public:
    // getenv() returns a pointer into the environment that a later setenv() may invalidate, so the
    // old value is copied before set() runs.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    // An old_ without a value means the variable did not exist, so it is removed again rather than
    // left behind empty.
    ~ScopedEnv() { set(old_); }
    // A copy would restore the same variable a second time, possibly after another scope had
    // changed it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Empty and unset stay distinct here: "" creates an empty variable, nullopt removes it. The 1
    // lets setenv() replace an existing value.
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Not owned: the name must outlive the object, since the destructor uses it again. The tests
    // pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(Paths, ConfigFileFollowsXdgConfigHomeUnlessOverridden) {
    SetConfigFileOverride({});
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    struct Case {
        std::optional<std::string> xdg;
        fs::path expected;
    };
    // Unset, empty and relative values all fall back to .config under HOME; only the absolute path
    // is taken as given.
    const Case cases[] = {
        {std::nullopt, home.path() / ".config/halvue/MarloCam.dat"},
        {"", home.path() / ".config/halvue/MarloCam.dat"},
        // A relative value is invalid and ignored.
        {"relative/config", home.path() / ".config/halvue/MarloCam.dat"},
        {"/somewhere/cfg", "/somewhere/cfg/halvue/MarloCam.dat"},
    };
    for (const Case& c : cases) {
        // Lives for one iteration, so each case starts from the original environment and not from
        // the previous case.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(ConfigFilePath(), c.expected) << c.xdg.value_or("(unset)");
        EXPECT_EQ(ConfigDirectory(), c.expected.parent_path());
    }
    // Nothing is created just by asking.
    EXPECT_FALSE(fs::exists(home.path() / ".config"));

    // The loop's last scope has put back whatever the caller had in XDG_CONFIG_HOME. It must be
    // unset for the HOME fallback expected further down.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    SetConfigFileOverride("rel/other.dat");
    // A relative override is made absolute against the current folder.
    EXPECT_EQ(ConfigFilePath(), fs::current_path() / "rel/other.dat");
    SetConfigFileOverride({});
    EXPECT_EQ(ConfigFilePath(), home.path() / ".config/halvue/MarloCam.dat");

    // Ties the test to its binary's name: renaming the build target breaks this check.
    EXPECT_TRUE(fs::exists(ExecutableDirectory() / "platform_paths_test"));
    EXPECT_EQ(LegacyConfigFilePath(), ExecutableDirectory() / "MarloCam.dat");
}

TEST(Paths, LegacyConfigFileIsCopiedOnceAndNeverOverwritesOne) {
    SetConfigFileOverride({});
    TempDir dir;
    // The cfg folder does not exist yet, so a successful copy also has to create the folders above
    // the target.
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    const fs::path legacy = dir / "MarloCam.dat";
    const fs::path target = dir.path() / "cfg/halvue/MarloCam.dat";

    // No old file: nothing happens.
    EXPECT_EQ(AdoptLegacyConfigFile(legacy).kind, LegacyConfigResult::kNothing);
    EXPECT_FALSE(fs::exists(target));

    TempDir::write(legacy, "[AppSetting]\r\nPNo=0200000002\r\n");
    const LegacyConfigResult first = AdoptLegacyConfigFile(legacy);
    EXPECT_EQ(first.kind, LegacyConfigResult::kCopied);
    // The message has to name both source and target, so that a user can tell which file is now in
    // use.
    EXPECT_NE(first.message.find(legacy.string()), std::string::npos) << first.message;
    EXPECT_NE(first.message.find(target.string()), std::string::npos) << first.message;
    EXPECT_EQ(TempDir::read(target), TempDir::read(legacy));
    EXPECT_TRUE(fs::exists(legacy)) << "the old file stays for older versions";
    // Only the file itself: no temporary is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
              1);

    // Once there, the new file is the user's: a changed old one is not copied again.
    TempDir::write(target, "[AppSetting]\r\n");
    EXPECT_EQ(AdoptLegacyConfigFile(legacy).kind, LegacyConfigResult::kNothing);
    EXPECT_EQ(TempDir::read(target), "[AppSetting]\r\n");

    // --config wins: nothing is copied for it.
    fs::remove(target);
    // The target was removed first because an existing one would give kNothing by itself; now only
    // the override can be the cause.
    SetConfigFileOverride(dir / "chosen.dat");
    EXPECT_EQ(AdoptLegacyConfigFile(legacy).kind, LegacyConfigResult::kNothing);
    EXPECT_FALSE(fs::exists(target));
    SetConfigFileOverride({});
}

TEST(Paths, FirstWriterMakesTheConfigFolderButNoFolderTheUserNamed) {
    SetConfigFileOverride({});
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "new/cfg").string());
    const int value = 7;
    // The record holds a pointer to value, not the number, so value must live until the last write
    // below.
    const std::vector<ProfileRecord> records = {{"AppSetting", "PNo", &value, sizeof value}};

    ASSERT_EQ(WriteProfileStructs(ConfigFilePath(), records), kProfileOk);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "new/cfg/halvue/MarloCam.dat"));
    for (const char* made : {"new", "new/cfg", "new/cfg/halvue"}) {
        // Every level that had to be made is checked, not just the last: each must be open to its
        // owner alone (0700). The mask leaves only the permission bits to compare.
        EXPECT_EQ(fs::status(dir.path() / made).permissions() & fs::perms::all,
                  fs::perms::owner_all)
            << made;
    }

    // A mistyped --config folder stays an error rather than a new folder.
    EXPECT_EQ(WriteProfileStructs(dir / "elsewhere/MarloCam.dat", records), kProfileLockError);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(Paths, LegacyConfigCopyFailureIsReported) {
    SetConfigFileOverride({});
    TempDir dir;
    // A file where the folder should be: no folder can be made there, not even by root.
    TempDir::write(dir / "blocked", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "blocked").string());
    TempDir::write(dir / "MarloCam.dat", "[AppSetting]\r\n");
    // The old file exists here, so kNothing would be wrong: there is something to copy, and only
    // the target side fails.
    const LegacyConfigResult result = AdoptLegacyConfigFile(dir / "MarloCam.dat");
    EXPECT_EQ(result.kind, LegacyConfigResult::kFailed);
    EXPECT_NE(result.message.find("cannot copy"), std::string::npos) << result.message;
}

TEST(Paths, PicturesAndVideosFollowTheUsersFolders) {
    TempDir dir;
    ScopedEnv home("HOME", (dir.path() / "home").string());
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    // The closing slash is part of the expected text.
    EXPECT_EQ(DefaultSnapshotDirectoryText(), (dir.path() / "home/Pictures/Halvue/").string());
    EXPECT_EQ(DefaultRecordingDirectoryText(), (dir.path() / "home/Videos/Halvue/").string());

    // Folders the desktop renamed, as in a translated session.
    fs::create_directories(dir / "cfg");
    TempDir::write(dir.path() / "cfg/user-dirs.dirs",
                   "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Videos2\"\n");
    // The same calls now give other folders, so user-dirs.dirs must be read on each call and not
    // remembered from the first. $HOME in it expands to the HOME set above.
    EXPECT_EQ(DefaultSnapshotDirectoryText(), (dir.path() / "home/Bilder/Halvue/").string());
    EXPECT_EQ(DefaultRecordingDirectoryText(), (dir.path() / "home/Videos2/Halvue/").string());
    EXPECT_FALSE(fs::exists(dir / "home")) << "folders are made on first use, not here";
}

TEST(Paths, ConfigArgumentIsConsumed) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rest;  // argv after the call
        std::string file;               // expected override, empty: none
        bool error;
    };
    // On success the option disappears together with its value: four arguments become two in the
    // first case, three become two in the second. On error the arguments stay as they were.
    const Case cases[] = {
        {{"prog", "--config", "/x/a.dat", "-v"}, {"prog", "-v"}, "/x/a.dat", false},
        {{"prog", "-v", "--config=/x/b.dat"}, {"prog", "-v"}, "/x/b.dat", false},
        {{"prog", "-v"}, {"prog", "-v"}, "", false},
        {{"prog", "--config"}, {"prog", "--config"}, "", true},
        {{"prog", "--config="}, {"prog", "--config="}, "", true},
    };
    for (const auto& c : cases) {
        SetConfigFileOverride({});
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        // The pointers lead into the strings of storage, which must therefore not be resized or
        // reassigned while argv is in use.
        for (auto& s : storage) argv.push_back(s.data());
        // A real argv ends in a null pointer, and the call has to keep one at argv[argc] after
        // shortening the list.
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        const std::string error = ConsumeConfigArgument(argc, argv.data());
        EXPECT_EQ(!error.empty(), c.error) << c.args.back();
        // Stops the test on a wrong count, because the loop below indexes c.rest by argc.
        ASSERT_EQ(argc, static_cast<int>(c.rest.size()));
        for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.rest[i]);
        EXPECT_EQ(argv[argc], nullptr);
        // With no option or a faulty one, no override may be set, so the path is the default
        // inside ConfigDirectory().
        EXPECT_EQ(ConfigFilePath(),
                  c.file.empty() ? ConfigDirectory() / "MarloCam.dat" : fs::path(c.file));
    }
    SetConfigFileOverride({});
}
