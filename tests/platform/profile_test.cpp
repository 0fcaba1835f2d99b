/*
 * Checks the profile format and its handling on disk. A ProfileFile is parsed from text, changed
 * record by record and turned back into text with everything else kept; a record is a binary value
 * in hex digits with a checksum. The disk tests go through ReadProfileStruct() and
 * WriteProfileStructs() and look at what a save leaves behind: content, mode, owner, links and
 * temporary files. Several of them change process-wide settings, such as a resource limit or the
 * notice handler, and put them back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "halvue/platform/profile.h"
#include "temp_dir.h"

using namespace halvue::platform;

namespace {
// Entries of `dir` apart from the lock file that saves leave beside the file.
long FilesBesideTheLock(const std::filesystem::path& dir) {
    long n = 0;
    // Adds 1 for each entry that is not a lock file. A result of 1 after a save means the profile
    // alone; a forgotten temporary file would make it 2.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        n += e.path().extension() != ".lock";
    return n;
}

// The start value differs from every number the tests expect, so a failed read cannot pass for a
// good one. It is returned on failure too, hence the separate ok.
uint32_t readU32(const ProfileFile& p, const char* section, const char* key, bool* ok) {
    uint32_t v = 0xDEADBEEF;
    *ok = p.readStruct(section, key, &v, sizeof v);
    return v;
}
}  // namespace

TEST(ProfileRecord, EncodeAndDecode) {
    const uint8_t bytes[] = {0x01, 0xAB, 0xFF, 0x00};
    EXPECT_EQ(EncodeProfileRecord(bytes, 4), "01ABFF00AB");  // 1+171+255 = 427 = 0x1AB
    // No data still gives a checksum, that of an empty sum.
    EXPECT_EQ(EncodeProfileRecord(nullptr, 0), "00");

    struct Case {
        const char* text;
        bool ok;
    };
    // Four bytes need exactly ten digits: eight for the data and two for the low byte of their
    // sum. Changing the last data byte to 01 makes the sum 428 = 0x1AC, which no longer matches
    // AB.
    const Case cases[] = {
        {"01ABFF00AB", true},
        {"01abff00ab", true},     // lower case from another writer
        {"01ABFF00AC", false},    // checksum off by one
        {"01ABFF01AB", false},    // one data digit changed
        {"01ABFF00", false},      // checksum missing
        {"01ABFF00AB00", false},  // one byte too many
        {"01ABFG00AB", false},    // not hex
        {"", false},
    };
    for (const auto& c : cases) {
        // Filled with a marker, so that a decoder which writes before it has checked the whole
        // text is caught.
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(DecodeProfileRecord(c.text, out, 4), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::memcmp(out, bytes, 4), 0) << c.text;
        } else {
            EXPECT_EQ(out[0], 9) << "output touched on failure: " << c.text;
        }
    }
}

TEST(ProfileFile, ReadsWindowsWrittenText) {
    // CRLF, byte-order mark, spacing, other case in names, keys out of order, a comment.
    const std::string text =
        "\xEF\xBB\xBF[Other]\r\nX=1\r\n; note\r\n[appsetting]\r\n Target = 0100000001 \r\n"
        "ViewLayout=0200000002\r\n\r\n[AppSetting]\r\nPNo=0500000005\r\n";
    const ProfileFile p = ProfileFile::parse(text);
    bool ok = false;
    // Names match without regard to case. The digits 02000000 are the bytes of a little-endian 2,
    // and the final 02 is their checksum.
    EXPECT_EQ(readU32(p, "AppSetting", "ViewLayout", &ok), 2u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readU32(p, "AppSetting", "TARGET", &ok), 1u);
    EXPECT_TRUE(ok);
    // Only the first of two same-named sections counts.
    readU32(p, "AppSetting", "PNo", &ok);
    EXPECT_FALSE(ok);
    readU32(p, "Missing", "ViewLayout", &ok);
    EXPECT_FALSE(ok);
    // The byte-order mark, the odd spacing and the comment must therefore survive parsing, not
    // just the records.
    EXPECT_EQ(p.text(), text) << "an untouched profile is written back byte for byte";
}

TEST(ProfileFile, WritesInPlaceAndKeepsEverythingElse) {
    const std::string text =
        "[A]\nkeep=me\nV=0100000001\ngarbage line\n[B]\nW=0200000002\n[Unknown]\nZ=zz";
    ProfileFile p = ProfileFile::parse(text);
    const uint32_t three = 3, four = 4, five = 5;
    // The lookup ignores case, but the file keeps its own spelling: the line still begins with V,
    // not v.
    p.writeStruct("a", "v", &three, 4);   // existing key: replaced where it stands
    p.writeStruct("B", "New", &four, 4);  // new key: after the section's last key
    // The text ends without a line break, so one has to be added after Z=zz before the new
    // section. New lines follow the LF endings already in the file.
    p.writeStruct("C", "K", &five, 4);    // new section: at the end
    EXPECT_EQ(p.text(),
              "[A]\nkeep=me\nV=0300000003\ngarbage line\n[B]\nW=0200000002\nNew=0400000004\n"
              "[Unknown]\nZ=zz\n[C]\nK=0500000005\n");
    bool ok = false;
    EXPECT_EQ(readU32(p, "B", "New", &ok), 4u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(p.sections(), (std::vector<std::string>{"A", "B", "Unknown", "C"}));
    EXPECT_EQ(p.keys("b"), (std::vector<std::string>{"W", "New"}));
}

TEST(ProfileFile, NewFileUsesCrLf) {
    ProfileFile p;
    // Stored low byte first as 04 03 02 01, whose sum is 10, hence the final 0A.
    const uint32_t v = 0x01020304;
    p.writeStruct("S", "K", &v, 4);
    EXPECT_EQ(p.text(), "[S]\r\nK=040302010A\r\n");
}

TEST(ProfileFile, MalformedContentNeverAffectsOtherRecords) {
    std::string garbage;
    // The odd factor makes the low byte run through all 256 values every 256 steps, so the garbage
    // holds line breaks, brackets and zero bytes too.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
    // Two MiB of valid hex digits: far too long for a four-byte record, so the length has to be
    // rejected and not merely the characters.
    const std::string huge(2u << 20, 'F');
    const std::string text = "[S]\nA=0100000001\n" + garbage + "\nHuge=" + huge + "\n[" + huge +
                             "\nB=0200000002\n[S]\nB=0200000002\n" + std::string(1, '\0') +
                             "[T]\nC=03000000";  // truncated last line
    // Both endings are broken records. The full text has eight digits and lacks the checksum;
    // cutting five characters leaves "030", an odd number of digits.
    for (const std::string& variant : {text, text.substr(0, text.size() - 5)}) {
        const ProfileFile p = ProfileFile::parse(variant);
        bool ok = false;
        EXPECT_EQ(readU32(p, "S", "A", &ok), 1u);
        EXPECT_TRUE(ok);
        readU32(p, "S", "Huge", &ok);
        EXPECT_FALSE(ok);
        readU32(p, "T", "C", &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(p.text(), variant);
    }
}

TEST(ProfileFileOnDisk, MissingFileIsEmptyAndSaveCreatesOwnerOnlyFile) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    uint32_t v = 0;
    // A file that does not exist is not an error of its own: the read just reports that there is
    // no such record.
    EXPECT_FALSE(ReadProfileStruct(file, "S", "K", &v, 4));
    const uint32_t seven = 7;
    // Both records go in with one save, so the file never exists with only the first of them.
    ASSERT_EQ(WriteProfileStructs(file, {{"S", "K", &seven, 4}, {"S", "L", &seven, 4}}), 0);
    EXPECT_TRUE(ReadProfileStruct(file, "S", "K", &v, 4));
    EXPECT_EQ(v, 7u);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing world-readable file is replaced by an owner-only one.
    chmod(file.c_str(), 0644);
    ASSERT_EQ(WriteProfileStructs(file, {{"S", "K", &seven, 4}}), 0);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FilesBesideTheLock(dir.path()), 1) << "temporary file left behind";
}

TEST(ProfileFileOnDisk, FailedWriteLeavesOldFileIntact) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    const std::string old = "[S]\r\nK=0100000001\r\n";
    TempDir::write(file, old);

    // Limit the size any file may grow to so that writing the temporary file fails.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
    // the write returns an error that can be tested.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; it can be raised again without privileges, which a lowered
    // hard limit could not. The record alone needs 2002 digits, well over 64 bytes.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<uint8_t> big(1000, 0x55);
    const int rc = WriteProfileStructs(file, {{"S", "Big", big.data(), big.size()}});
    // Put back before the checks, since the limit applies to every file this process writes, test
    // output included.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(rc, kProfileWriteError);
    EXPECT_EQ(TempDir::read(file), old);
    EXPECT_EQ(FilesBesideTheLock(dir.path()), 1) << "temporary file left behind";
}

TEST(ProfileFileOnDisk, UnreadableOrSpecialFilesAreNotReplacedOrWaitedOn) {
    TempDir dir;
    const uint32_t one = 1;
    uint32_t v = 0;
    // A directory where the file should be: reading fails, writing refuses.
    const auto asDir = dir / "dir.dat";
    std::filesystem::create_directory(asDir);
    EXPECT_FALSE(ReadProfileStruct(asDir, "S", "K", &v, 4));
    // The old content cannot be read, so the save stops there instead of replacing something it
    // has not understood.
    EXPECT_EQ(WriteProfileStructs(asDir, {{"S", "K", &one, 4}}), kProfileReadError);
    EXPECT_TRUE(std::filesystem::is_directory(asDir));

    // A FIFO must not block the reader.
    const auto fifo = dir / "fifo.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a mistake
    // shows as a hanging test rather than a failed check.
    EXPECT_FALSE(ReadProfileStruct(fifo, "S", "K", &v, 4));
}

TEST(ProfileFileOnDisk, SymbolicLinkKeepsPointingAtTheUpdatedTarget) {
    TempDir dir;
    const auto real = dir / "real.dat";
    const auto link = dir / "link.dat";
    TempDir::write(real, "[S]\nK=0100000001\n");
    std::filesystem::create_symlink(real, link);
    const uint32_t two = 2;
    // Renaming a new file over the link would turn the link into a plain file and leave the real
    // one outdated. The link has to be followed first.
    ASSERT_EQ(WriteProfileStructs(link, {{"S", "K", &two, 4}}), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(real), "[S]\nK=0200000002\n");
}

TEST(ProfileFileOnDisk, ReadOnlyFileIsRefusedNotReplaced) {
    // Also as root, who could write it: its owner made it read-only.
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    const std::string old = "[S]\r\nK=0100000001\r\n";
    TempDir::write(file, old);
    chmod(file.c_str(), 0444);
    const uint32_t two = 2;
    // Permission bits do not stop root, so the mode itself must be looked at; waiting for a write
    // to fail would not be enough.
    EXPECT_EQ(WriteProfileStructs(file, {{"S", "K", &two, 4}}), kProfileReadOnly);
    EXPECT_NE(std::string(ProfileResultText(kProfileReadOnly)).find("read-only"),
              std::string::npos);
    EXPECT_EQ(TempDir::read(file), old);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(ProfileFileOnDisk, SaveKeepsOwnerAndGroupAndTightensAWideModeOnce) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    TempDir::write(file, "[S]\r\nK=0100000001\r\n");
    std::vector<std::string> notices;
    // The handler refers to the local vector, so it has to be taken out again while notices still
    // exists.
    SetProfileNoticeHandler([&](const std::string& text) { notices.push_back(text); });
    const bool root = geteuid() == 0;
    // Root edits another user's file: it must stay that user's.
    if (root) {
        // Giving a file to another user needs root. Without it, only the mode and the notices are
        // checked.
        ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
    }
    chmod(file.c_str(), 0644);

    const uint32_t two = 2;
    ASSERT_EQ(WriteProfileStructs(file, {{"S", "K", &two, 4}}), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    ASSERT_EQ(notices.size(), 1u);
    // The notice names the mode found before the save, not the new one.
    EXPECT_NE(notices[0].find("0644"), std::string::npos) << notices[0];

    // The first save left the mode at 0600, so this one finds nothing to tighten and must stay
    // silent.
    ASSERT_EQ(WriteProfileStructs(file, {{"S", "K", &two, 4}}), 0);
    EXPECT_EQ(notices.size(), 1u) << "reported again although the mode is now tight";
    SetProfileNoticeHandler(nullptr);
}

TEST(ProfileFileOnDisk, LeftoverTemporaryFilesAreRemovedAtTheNextSave) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    TempDir::write(file, "[S]\r\nK=0100000001\r\n");
    // What a save killed before its rename leaves: the new text, password included.
    TempDir::write(dir / ".MarloCam.dat.a1B2c3", "[Connect]\r\nsecret\r\n");
    // Not ours: another name, and a name of another length.
    TempDir::write(dir / ".Other.dat.a1B2c3", "x");
    // The leftover above ends in six characters, this one in seven. Matching by prefix alone would
    // delete it.
    TempDir::write(dir / ".MarloCam.dat.keepme1", "x");
    const uint32_t two = 2;
    ASSERT_EQ(WriteProfileStructs(file, {{"S", "K", &two, 4}}), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / ".MarloCam.dat.a1B2c3"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".Other.dat.a1B2c3"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".MarloCam.dat.keepme1"));
}

TEST(ProfileFileOnDisk, Utf16FileIsReadAndWrittenBackAsUtf16) {
    const auto utf16 = [](const std::string& ascii) {
        // The mark FF FE announces little-endian UTF-16, in which an ASCII character is its own
        // byte followed by a zero byte.
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    TempDir::write(file, utf16("[S]\r\nK=0100000001\r\n[T]\r\nX=y\r\n"));
    uint32_t v = 0;
    ASSERT_TRUE(ReadProfileStruct(file, "S", "K", &v, 4));
    EXPECT_EQ(v, 1u);

    const uint32_t two = 2;
    ASSERT_EQ(WriteProfileStructs(file, {{"S", "K", &two, 4}, {"S", "L", &two, 4}}), 0);
    // The new key goes after K inside [S], not at the end of the file, and is encoded like the
    // rest.
    EXPECT_EQ(TempDir::read(file), utf16("[S]\r\nK=0200000002\r\nL=0200000002\r\n[T]\r\nX=y\r\n"));
}

TEST(ProfileFileOnDisk, ParallelWritersLoseNoChange) {
    TempDir dir;
    const auto file = dir / "MarloCam.dat";
    constexpr int kWriters = 16;
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            const uint32_t value = static_cast<uint32_t>(i);
            // Each thread adds its own key, so reading, changing and replacing the file must
            // happen under one lock. Two writers starting from the same old text would otherwise
            // lose one of the keys.
            EXPECT_EQ(WriteProfileStructs(file, {{"S", "K" + std::to_string(i), &value, 4}}), 0);
        });
    }
    for (auto& t : writers) t.join();
    ProfileFile p;
    ASSERT_EQ(ProfileFile::load(file, p), 0);
    EXPECT_EQ(p.keys("S").size(), static_cast<size_t>(kWriters));
}

TEST(ProfileFile, RandomTextParsesRewritesAndRoundTrips) {
    // Text built from the characters that matter to the parser, in random order.
    const char alphabet[] = "[]=\r\n \tAaK0F9\xEF\xBB\xBF";
    // The fixed seed produces the same 300 texts on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const size_t length = next() % 400;
        // The low bits of this kind of generator repeat after a few steps, so higher ones are
        // used. The -1 leaves out the literal's closing zero.
        for (size_t i = 0; i < length; ++i) text += alphabet[(next() >> 8) % (sizeof alphabet - 1)];
        ProfileFile p = ProfileFile::parse(text);
        ASSERT_EQ(p.text(), text);
        const uint32_t v = next();
        // May hit a section the random text happens to contain, or add a new one.
        p.writeStruct("a", "K", &v, 4);
        // The alphabet has no N, e or w, so this section cannot exist yet and is always appended,
        // even after a text that ends in the middle of a line.
        p.writeStruct("New", "K", &v, 4);
        uint32_t back = 0;
        const ProfileFile reparsed = ProfileFile::parse(p.text());
        EXPECT_TRUE(reparsed.readStruct("New", "k", &back, 4)) << text;
        EXPECT_EQ(back, v);
    }
}
