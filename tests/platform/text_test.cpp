/*
 * Checks the conversion between UTF-8 and UTF-16 and the copying of text into fixed-size storage.
 * Malformed input is expected to come out as U+FFFD. The copy tests run one text through a range
 * of capacities in storage filled with '#', which shows where the text is cut, that a terminator
 * follows and that the unit just past the capacity is untouched.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "halvue/platform/text.h"

using namespace halvue::platform;

TEST(Text, ConvertsBothWaysAndReplacesMalformedInput) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"Cam 1", u"Cam 1"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE7\x8E\x84\xE9\x96\xA2", u"\u7384\u95A2"},
        {"\xF0\x9F\x93\xB7", u"\U0001F4F7"},  // needs a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    // Truncated sequence, stray continuation byte, overlong form, encoded surrogate.
    EXPECT_EQ(Utf8ToUtf16("a\xE7\x8E"), u"a\uFFFD\uFFFD");
    // Each malformed byte gives its own U+FFFD, and decoding resumes at the next byte, so the 'z'
    // survives.
    EXPECT_EQ(Utf8ToUtf16("\x80z"), u"\uFFFDz");
    // Decoded without checks, C0 AF would be '/' (U+002F), and ED A0 80 below would be the
    // surrogate U+D800.
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    // Lone surrogates in UTF-16.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD83D)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDCA0))), "\xEF\xBF\xBD");
}

TEST(Text, FieldCopyTruncatesAtCharacterBoundaryAtEveryCapacity) {
    // 'a', a pair (2 units), 'b': cutting inside the pair must drop the whole pair.
    const std::string text =
        "a\xF0\x9F\x93\xB7"
        "b";
    const std::u16string full = u"a\U0001F4F7b";
    // The capacity counts the terminator: 3 units leave room for 'a' and half the pair, so the
    // result is still "a"; 4 fit the pair, 5 the whole text.
    for (size_t cap = 1; cap <= 6; ++cap) {
        char16_t field[8];
        std::fill(std::begin(field), std::end(field), u'#');
        const size_t n = CopyToField(field, cap, text);
        std::u16string expected;
        if (cap >= 2)
            expected = u"a";
        if (cap >= 4)
            expected = u"a\U0001F4F7";
        if (cap >= 5)
            expected = full;
        EXPECT_EQ(std::u16string(field, n), expected) << "capacity " << cap;
        EXPECT_EQ(field[n], u'\0');
        for (size_t i = n; i < cap; ++i) EXPECT_EQ(field[i], u'\0') << "rest not cleared";
        EXPECT_EQ(field[cap], u'#') << "wrote past capacity " << cap;
    }
}

TEST(Text, FieldCopyClearsOldContentAndReadsUnterminatedField) {
    char16_t password[8];
    CopyToField(password, std::string_view("secret12"));
    // Eight characters need nine units with the terminator, so the last one is dropped.
    EXPECT_EQ(FieldToUtf8(password), "secret1");
    CopyToField(password, std::string_view("ab"));
    for (size_t i = 2; i < 8; ++i) EXPECT_EQ(password[i], u'\0');

    char16_t raw[3] = {u'x', u'y', u'z'};  // no terminator inside the field
    EXPECT_EQ(FieldView(raw), u"xyz");
}

TEST(Text, BufferCopyNeverSplitsMultiByteSequences) {
    const std::string text = "\xC3\xA9\xE7\x8E\x84\xF0\x9F\x93\xB7";  // 2 + 3 + 4 bytes
    // Indexed by capacity; entry 0 is not read. Capacity 5 holds 2 bytes, since the 3-byte
    // character and the terminator would need 6.
    const size_t expectedLength[] = {0, 0, 0, 2, 2, 2, 5, 5, 5, 5, 9, 9};
    for (size_t cap = 1; cap < std::size(expectedLength); ++cap) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        const size_t n = CopyToBuffer(buffer, cap, text);
        EXPECT_EQ(n, expectedLength[cap]) << "capacity " << cap;
        EXPECT_EQ(std::string(buffer, n), text.substr(0, n));
        EXPECT_EQ(buffer[n], '\0');
        EXPECT_EQ(buffer[cap], '#') << "wrote past capacity " << cap;
    }
    char none[1] = {'#'};
    // With no room even for the terminator, nothing is written.
    EXPECT_EQ(CopyToBuffer(none, 0, "abc"), 0u);
    EXPECT_EQ(none[0], '#');
}
