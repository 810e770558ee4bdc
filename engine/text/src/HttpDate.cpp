/*
 * Turns UTC seconds into a fixed English date string and back, using its own name tables instead
 * of locale-dependent formatting. Parsing trims the text, tells the three accepted layouts apart
 * by length, separators and day name, then cuts the fields out by position. Each layout ends in
 * Build, which checks ranges and converts to seconds. The helpers mark a bad field with -1, which
 * a later check turns into an empty result.
 */
#include "velk/text/HttpDate.h"

#include <cstdio>

namespace velk::text {

namespace {
// Sunday comes first because tm_wday counts from 0 at Sunday; another order would write wrong day
// names.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The digits of text[at, at + n) as a number; -1 when any is not a digit.
int Digits(std::string_view text, size_t at, size_t n) {
    // There is no bounds check here: callers test the length of the text before they ask for
    // digits.
    int value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
}  // namespace

std::string FormatHttpDate(std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return out;
}

namespace {
constexpr const char* kFullDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// The match is exact and case-sensitive. For months the index is already the 0-based tm_mon, so
// "Nov" gives 10.
int Index(std::string_view name, const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

// "08:49:37" at `at`.
bool Clock(std::string_view text, size_t at, int& hour, int& minute, int& second) {
    if (text.size() < at + 8 || text[at + 2] != ':' || text[at + 5] != ':') return false;
    hour = Digits(text, at, 2);
    minute = Digits(text, at + 3, 2);
    second = Digits(text, at + 6, 2);
    return hour >= 0 && minute >= 0 && second >= 0;
}

std::optional<std::time_t> Build(int year, int month, int day, int hour, int minute, int second) {
    // A -1 from Digits or Index is caught here for the year, month and day; Clock has already
    // refused it for the time fields.
    if (month < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the process time zone. It also
    // normalises them: 31 Feb 2027 becomes 3 Mar, so tm_mon reads back as 2 instead of 1.
    const std::time_t when = timegm(&tm);
    // A day the month does not have (31 Feb) moves to another month: not a date. The day name
    // is not checked against the date, as the readers before this one did not.
    std::tm back{};
    gmtime_r(&when, &back);
    if (back.tm_mday != day || back.tm_mon != month) return std::nullopt;
    return when;
}
}  // namespace

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    int hour = -1, minute = -1, second = -1;
    // IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters at fixed places.
    if (text.size() == 29 && text.substr(3, 2) == ", " && text[7] == ' ' && text[11] == ' ' &&
        text[16] == ' ' && text.substr(25) == " GMT" && Index(text.substr(0, 3), kDays, 7) >= 0 &&
        Clock(text, 17, hour, minute, second))
        return Build(Digits(text, 12, 4), Index(text.substr(8, 3), kMonths, 12), Digits(text, 5, 2),
                     hour, minute, second);
    // The obsolete forms a server must still read: RFC 850, "Sunday, 06-Nov-94 08:49:37 GMT" ...
    if (const size_t comma = text.find(", ");
        comma != std::string_view::npos && Index(text.substr(0, comma), kFullDays, 7) >= 0) {
        const std::string_view rest = text.substr(comma + 2);
        if (rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ' ||
            rest.substr(18) != " GMT" || !Clock(rest, 10, hour, minute, second))
            return std::nullopt;
        const int yy = Digits(rest, 7, 2);
        if (yy < 0) return std::nullopt;
        // Two-digit years below 70 belong to 2000 and the rest to 1900: 27 gives 2027, 94 gives
        // 1994. The result lies in 1970 to 2069, so it passes Build's lower limit.
        return Build(yy < 70 ? 2000 + yy : 1900 + yy, Index(rest.substr(3, 3), kMonths, 12),
                     Digits(rest, 0, 2), hour, minute, second);
    }
    // ... and asctime, "Sun Nov  6 08:49:37 1994".
    if (text.size() == 24 && text[3] == ' ' && text[7] == ' ' && text[10] == ' ' &&
        text[19] == ' ' && Index(text.substr(0, 3), kDays, 7) >= 0 &&
        Clock(text, 11, hour, minute, second)) {
        // A one-digit day is padded with a space, which Digits would refuse, so "Nov  6" reads
        // only the second column.
        const int day = text[8] == ' ' ? Digits(text, 9, 1) : Digits(text, 8, 2);
        return Build(Digits(text, 20, 4), Index(text.substr(4, 3), kMonths, 12), day, hour, minute,
                     second);
    }
    return std::nullopt;
}

}  // namespace velk::text
