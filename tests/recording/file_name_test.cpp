/*
 * Checks how a name pattern becomes the path of a snapshot. ReplaceNameToken and then
 * ExpandTimeTokens work on one pattern with one time, BuildOutputPath places a name below a given
 * directory, and EnsureDirectory and EnsureParentDirectory create the missing levels on disk. The
 * first two tests compare strings only; the last one works in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "halvue/recording/file_name.h"
#include "recording_fixture.h"

namespace halvue {
namespace {

using test::Time;

TEST(FileNameTokens, ExpandInOrderFromOneTime) {
    const auto t = Time(2024, 3, 5, 7, 8, 9, 0);
    struct Case {
        const char* format;
        const char* camera;
        const char* expected;
    };
    const Case cases[] = {
        {"%n_%Y%M%D_%h%m%s", "Gate", "Gate_20240305_070809"},
        {"%Y-%Y", "", "2024-2024"},
        {"%y%d%H%S", "x", "%y%d%H%S"},       // tokens are case-sensitive
        {"cam %n", "%Y %s", "cam 2024 09"},  // the camera name is replaced first
        {"%D\\%n-%h%m", "Door", "05\\Door-0708"},
        {"100%", "", "100%"},
        {"", "Gate", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandTimeTokens(ReplaceNameToken(c.format, c.camera), t), c.expected)
            << c.format;
    // The year is written without padding, unlike month and day: 987 stays "987", while March
    // gives "03".
    EXPECT_EQ(ExpandTimeTokens("%Y", Time(987, 1, 1, 0, 0, 0, 0)), "987");
    EXPECT_EQ(TimestampName(Time(2024, 1, 31, 23, 59, 59, 500)), "20240131_235959");
}

TEST(BuildOutputPath, StaysInsideTheDirectory) {
    const std::filesystem::path dir = "/data/snap";
    const auto t = Time(2024, 1, 31, 23, 59, 59, 0);
    struct Case {
        const char* name;
        const char* expected;
    };
    // Both slashes separate parts, and empty, "." and ".." parts are dropped, not resolved:
    // "a/../../b" keeps its "a" and gives a/b. If no file name is left, the timestamp takes its
    // place. "..." is an ordinary name.
    const Case cases[] = {
        {"shot", "/data/snap/shot.jpg"},
        {"2024\\01\\shot", "/data/snap/2024/01/shot.jpg"},
        {"2024/01/shot", "/data/snap/2024/01/shot.jpg"},
        {"", "/data/snap/20240131_235959.jpg"},
        {"day\\", "/data/snap/day/20240131_235959.jpg"},
        {"..\\..\\etc\\passwd", "/data/snap/etc/passwd.jpg"},
        {"a/../../b", "/data/snap/a/b.jpg"},
        {"/etc/cron.d/x", "/data/snap/etc/cron.d/x.jpg"},
        {"\\\\server\\share\\x", "/data/snap/server/share/x.jpg"},
        {"..", "/data/snap/20240131_235959.jpg"},
        {"./.", "/data/snap/20240131_235959.jpg"},
        {"...", "/data/snap/....jpg"},
        {"a//b", "/data/snap/a/b.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildOutputPath(dir, c.name, t, ".jpg").string(), c.expected) << c.name;
}

TEST(EnsureDirectory, CreatesMissingParentsAndFailsWhereItCannot) {
    test::TempDir tmp;
    const auto nested = tmp.path() / "a" / "b" / "c";
    EXPECT_TRUE(EnsureDirectory(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(EnsureDirectory(nested));  // already there

    const auto file = tmp.path() / "plain";
    std::ofstream(file) << "x";
    // A plain file is never replaced by a directory, whether it is the path itself or a parent of
    // it.
    EXPECT_FALSE(EnsureDirectory(file));
    EXPECT_FALSE(EnsureDirectory(file / "below"));
    EXPECT_FALSE(EnsureDirectory(""));

    EXPECT_TRUE(EnsureParentDirectory(tmp.path() / "x" / "y" / "shot.jpg"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "x" / "y"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "x" / "y" / "shot.jpg"));
}

}  // namespace
}  // namespace halvue
