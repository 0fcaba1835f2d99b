#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halvue/platform/paths.h"

using namespace halvue::platform;
namespace fs = std::filesystem;

TEST(Paths, ConfigFileSitsBesideTheExecutableUnlessOverridden) {
    SetConfigFileOverride({});
    const fs::path exeDir = ExecutableDirectory();
    EXPECT_TRUE(fs::exists(exeDir / "platform_paths_test"));
    EXPECT_EQ(ConfigFilePath(), exeDir / "MarloCam.dat");
    EXPECT_EQ(ExecutableDirectoryText(), exeDir.string() + "/");

    SetConfigFileOverride("rel/other.dat");
    EXPECT_EQ(ConfigFilePath(), fs::current_path() / "rel/other.dat");
    SetConfigFileOverride({});
    EXPECT_EQ(ConfigFilePath(), exeDir / "MarloCam.dat");
}

TEST(Paths, ConfigArgumentIsConsumed) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rest;  // argv after the call
        std::string file;               // expected override, empty: none
        bool error;
    };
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
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        const std::string error = ConsumeConfigArgument(argc, argv.data());
        EXPECT_EQ(!error.empty(), c.error) << c.args.back();
        ASSERT_EQ(argc, static_cast<int>(c.rest.size()));
        for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.rest[i]);
        EXPECT_EQ(argv[argc], nullptr);
        EXPECT_EQ(ConfigFilePath(),
                  c.file.empty() ? ExecutableDirectory() / "MarloCam.dat" : fs::path(c.file));
    }
    SetConfigFileOverride({});
}
