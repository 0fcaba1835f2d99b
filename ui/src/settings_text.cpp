/*
 * Parses a number by hand in 64 bits, so overlong input saturates instead of overflowing.
 */
#include "settings_text.h"

#include <limits>

namespace halvue::settings_text {

int32_t LeadingInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    // This is 2147483648, one above the maximum, so that "-2147483648" keeps its full magnitude; a
    // positive value that reaches it is lowered to 2147483647 at the end.
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > kLimit)
            value = kLimit;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

}  // namespace halvue::settings_text
