/*
 * Checks how the path of a recording or snapshot is built and how its folders are created. A name
 * passes through a fixed chain: ReplaceNameToken puts in the camera name, ExpandTimeTokens fills
 * in the date and time, and BuildOutputPath places the result under a directory and adds the
 * extension. Two tables start from a format and a camera name, while a third hands finished names
 * straight to BuildOutputPath. The last test works on real folders in a temporary directory.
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
    // The time pass also sees text that came from the camera name: "cam %n" with the name "%Y %s"
    // first becomes "cam %Y %s", then "cam 2024 09".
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
    // The year is not padded to four digits, unlike the two-digit month, day and time fields.
    EXPECT_EQ(ExpandTimeTokens("%Y", Time(987, 1, 1, 0, 0, 0, 0)), "987");
    // Milliseconds are dropped, not rounded, so 23:59:59.500 stays 235959 on the same day.
    EXPECT_EQ(TimestampName(Time(2024, 1, 31, 23, 59, 59, 500)), "20240131_235959");
}

// A camera name is one part of the file name whatever it holds; only the format makes folders.
TEST(FileNameTokens, CameraNamesNeitherMakeFoldersNorBreakLines) {
    const auto t = Time(2027, 1, 2, 3, 4, 5, 0);
    const std::filesystem::path dir = "/data/rec";
    struct Case {
        const char* format;
        const char* camera;
        const char* expected;
    };
    // Inserted text is not searched for %n again, so the name's own "%n%n" survives. The two bytes
    // c2 85 encode one control character and give one underscore; with the one for 7f that makes
    // the "__" before "!".
    const Case cases[] = {
        {"%n_%Y", "escaped %n%n/x\n[Connect]\nCList_1=00",
         "/data/rec/escaped %n%n_x_[Connect]_CList_1=00_2027.avi"},
        {"%n", "Gate 1/2", "/data/rec/Gate 1_2.avi"},
        {"%n", "..\\..\\etc", "/data/rec/.._.._etc.avi"},
        {"%n", "tab\there\x7f\xc2\x85!", "/data/rec/tab_here__!.avi"},
        {"%n", "\xe7\x8e\x84\xe9\x96\xa2", "/data/rec/\xe7\x8e\x84\xe9\x96\xa2.avi"},
        {"%D\\%n", "a/b", "/data/rec/02/a_b.avi"},   // the format's own separator stays
        {"day\n\\%n", "x", "/data/rec/day_/x.avi"},  // control characters of the format too
    };
    for (const Case& c : cases) {
        const std::string name = ExpandTimeTokens(ReplaceNameToken(c.format, c.camera), t);
        EXPECT_EQ(BuildOutputPath(dir, name, t, ".avi").string(), c.expected) << c.camera;
    }
}

TEST(BuildOutputPath, StaysInsideTheDirectory) {
    const std::filesystem::path dir = "/data/snap";
    const auto t = Time(2024, 1, 31, 23, 59, 59, 0);
    struct Case {
        const char* name;
        const char* expected;
    };
    // Dot-dot parts are dropped, not resolved: "a/../../b" keeps its "a". When no file name is
    // left, as in "day\" or "..", the timestamp takes its place. Three dots are an ordinary name,
    // hence "....jpg".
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
    // A regular file stands at this path, so neither it nor anything below it can become a
    // directory.
    EXPECT_FALSE(EnsureDirectory(file));
    EXPECT_FALSE(EnsureDirectory(file / "below"));
    EXPECT_FALSE(EnsureDirectory(""));

    EXPECT_TRUE(EnsureParentDirectory(tmp.path() / "x" / "y" / "shot.jpg"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "x" / "y"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "x" / "y" / "shot.jpg"));
}

}  // namespace
}  // namespace halvue
