// Locale-aware formatting on ICU: byte counts, times and dates, durations, lists and numbers, and the
// time zones and calendar days they are read in. Every case names its locale and zone.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/ByteCountFormatter.h"
#include "Foundation/Calendar.h"
#include "Foundation/DateComponentsFormatter.h"
#include "Foundation/DateFormatter.h"
#include "Foundation/ListFormatter.h"
#include "Foundation/Locale.h"
#include "Foundation/NumberFormatter.h"
#include "Foundation/RelativeDateTimeFormatter.h"
#include "Foundation/TimeZone.h"
#include "support/ScopedLocale.h"
#include "support/TestSupport.h"

namespace {

using fnd::ByteCountFormatter;
using fnd::Calendar;
using fnd::Date;
using fnd::DateComponentsFormatter;
using fnd::DateFormatter;
using fnd::ListFormatter;
using fnd::Locale;
using fnd::NumberFormatter;
using fnd::RelativeDateTimeFormatter;
using fnd::TimeZone;
using wexl::testing::ScopedEnv;
using wexl::testing::ScopedLocale;
using wexl::testing::ScopedTimeZone;
using Unit = DateComponentsFormatter::Unit;

// The case tables hold pointers to these two, and the thread test reads them from four threads at
// once, so they are const and live at namespace scope, where they outlast every test body.
const Locale kEnUS("en_US");
const Locale kDeDE("de_DE");

// 2024-03-05T09:41:00Z.
constexpr Date kMorning = Date::sinceUnixEpoch(1709631660);

// --- How long ago ---

// The largest unit the distance fills, whole, past and future, in English and German; under a second
// is now, and what does not fill a unit is dropped rather than rounded up.
TEST(FoundationFormattersRelative, LargestWholeUnitInTheLocale) {
  struct Case {
    double offset;  // the date minus the reference, in seconds
    const Locale* locale;
    const char* expected;
  };
  // The rows sit just either side of a unit's edge. 119 seconds is 1 minute 59, so the 59 goes and
  // "1 minute ago" stays, and 7199 seconds is one second short of two hours. 14 days is the first
  // row long enough for weeks, 65 days passes weeks for two whole months, and 800 days holds two
  // whole years with about 70 days dropped.
  const Case cases[] = {
      {-0.4, &kEnUS, "0 seconds ago"},       {-42, &kEnUS, "42 seconds ago"},
      {-119, &kEnUS, "1 minute ago"},        {-7200, &kEnUS, "2 hours ago"},
      {-7199, &kEnUS, "1 hour ago"},         {-86400 * 3, &kEnUS, "3 days ago"},
      {-86400 * 14, &kEnUS, "2 weeks ago"},  {-86400 * 65, &kEnUS, "2 months ago"},
      {-86400 * 800, &kEnUS, "2 years ago"}, {300, &kEnUS, "in 5 minutes"},
      {-7200, &kDeDE, "vor 2 Stunden"},      {300, &kDeDE, "in 5 Minuten"},
  };
  for (const Case& c : cases) {
    // Offsets -7200 and 300 appear once in each language, so this trace alone does not single out
    // a row; the expected text in the failure message does.
    SCOPED_TRACE(c.offset);
    // The date comes first and the reference second. The offset is added to the reference, so a
    // negative one reads as the past, and swapping the arguments would turn "ago" into "in".
    EXPECT_EQ(RelativeDateTimeFormatter::localizedString(kMorning.addingTimeInterval(c.offset), kMorning, *c.locale),
              c.expected);
  }
  // A distance that is not finite fills no unit and gives empty text, whether the date or, as in
  // the next check, the reference is at fault.
  EXPECT_EQ(RelativeDateTimeFormatter::localizedString(Date{std::numeric_limits<double>::infinity()}, kMorning, kEnUS),
            "");
  EXPECT_EQ(RelativeDateTimeFormatter::localizedString(kMorning, Date{std::nan("")}, kEnUS), "");
}

// --- Byte counts ---

struct ByteCase {
  // Signed and 64 bits wide, so the tables can reach both ends of the range, including the
  // minimum, which has no positive counterpart.
  std::int64_t count;
  const char* expected;
};

TEST(FoundationFormattersByteCount, EnglishUnitsAndDigits) {
  // The unit decides the fraction digits: none in KB, one in MB, two from GB up. 900000 / 1024 is
  // 878.9 and shows as 879 KB, while 12345678987 bytes is 11.498 GB, rounds to 11.50 and loses its
  // zero. 123456789 bytes gives 117.7 MB, but the same figure times 1024 twice gives 117.74 TB.
  // The braced std::int64_t makes the shifts and products run in 64 bits, where a 32-bit int would
  // overflow.
  const ByteCase cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {1023, "1,023 bytes"},
      {1024, "1 KB"},
      {900000, "879 KB"},
      {12345678, "11.8 MB"},
      {123456789, "117.7 MB"},
      {1234567898, "1.15 GB"},
      {12345678987, "11.5 GB"},
      {1310000000, "1.22 GB"},
      {48000000, "45.8 MB"},
      {std::int64_t{2} << 30, "2 GB"},    // trailing zeros dropped
      {std::int64_t{3} << 29, "1.5 GB"},  // 1.50
      {std::int64_t{1} << 40, "1 TB"},
      {std::int64_t{3} << 49, "1.5 PB"},
      {std::int64_t{1} << 60, "1 EB"},
      {std::numeric_limits<std::int64_t>::max(), "8 EB"},
      {std::int64_t{123456789} * 1024 * 1024, "117.74 TB"},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ByteCountFormatter::string(c.count, kEnUS), c.expected);
  }
}

TEST(FoundationFormattersByteCount, RoundsHalfEvenInTheUnit) {
  // The ties are exact in binary, since each divisor is a power of two, so no floating-point error
  // decides them. They come in pairs, one going down and one up to the even digit: 1.25 MB gives
  // 1.2 and 1.75 MB gives 1.8. Rounding half up would fail the first of each pair and rounding
  // half down the second.
  const ByteCase cases[] = {
      {2560, "2 KB"},              // 2.5 KB
      {3584, "4 KB"},              // 3.5 KB
      {1310720, "1.2 MB"},         // 1.25 MB
      {1835008, "1.8 MB"},         // 1.75 MB
      {1207959552, "1.12 GB"},     // 1.125 GB
      {1476395008, "1.38 GB"},     // 1.375 GB
      {1048063, "1,023 KB"},       // 1023.499 KB stays in KB
      {1073636966, "1,023.9 MB"},  // 1023.9 MB stays in MB
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ByteCountFormatter::string(c.count, kEnUS), c.expected);
  }
}

TEST(FoundationFormattersByteCount, RoundingUpTo1024MovesToTheNextUnit) {
  // The unit has to be settled after rounding, not before. 1048064 bytes is below 1 MB, but in KB
  // it is 1023.5, a tie that goes to the even 1024, and the text must then be "1 MB" and not
  // "1,024 KB". For 1073699881 the one digit of MB does the same: 1023.96 rounds to 1024.0 and
  // becomes 1 GB.
  const ByteCase cases[] = {
      {1048545, "1 MB"},                      // 1023.97 KB
      {1048064, "1 MB"},                      // 1023.5 KB, half-even to 1024
      {1048575, "1 MB"},                      // one byte short of 1 MB
      {1073699881, "1 GB"},                   // 1023.96 MB
      {(std::int64_t{1} << 40) - 1, "1 TB"},  // 1023.999... GB
      {(std::int64_t{1} << 60) - 1, "1 EB"},
      {-1048545, "-1 MB"},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ByteCountFormatter::string(c.count, kEnUS), c.expected);
  }
}

TEST(FoundationFormattersByteCount, NegativeCountsHaveASignAndTheSameUnits) {
  // The last row is the hard one: the minimum is -2^63, whose magnitude does not fit in
  // std::int64_t, so negating it in that type would overflow. Divided by 2^60 it is exactly -8.
  const ByteCase cases[] = {
      {-2, "-2 bytes"},        {-1023, "-1,023 bytes"},   {-1024, "-1 KB"},
      {-12345678, "-11.8 MB"}, {-1310000000, "-1.22 GB"}, {std::numeric_limits<std::int64_t>::min(), "-8 EB"},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ByteCountFormatter::string(c.count, kEnUS), c.expected);
  }
}

TEST(FoundationFormattersByteCount, NumberAndByteWordFollowTheLocale) {
  // German: decimal comma, full stop for grouping, "Byte" in both plural forms with a plain space
  // (ICU's German pattern for one has a no-break space).
  const ByteCase german[] = {
      {0, "0 Byte"},         {1, "1 Byte"},           {1023, "1.023 Byte"},    {900000, "879 KB"},
      {12345678, "11,8 MB"}, {1310000000, "1,22 GB"}, {1234567898, "1,15 GB"},
  };
  for (const ByteCase& c : german) {
    // The count identifies the row here, as each count appears once in the table.
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ByteCountFormatter::string(c.count, kDeDE), c.expected);
  }
  // French groups with a narrow no-break space, which stays; the one before the word does not.
  EXPECT_EQ(ByteCountFormatter::string(1023, Locale("fr_FR")), "1\u202F023 octets");
  // Only the separators and the byte word follow the language: the symbol stays GB in French,
  // although bytes are "octets" in the check above.
  EXPECT_EQ(ByteCountFormatter::string(1310000000, Locale("fr_FR")), "1,22 GB");
}

// --- Time zones and calendar days ---

TEST(FoundationFormattersTimeZone, IdentifiersNameICUZones) {
  // A named zone gives back the name it was built from, while a bare offset is normalised, so
  // "GMT+5" comes back with two-digit hours and minutes.
  EXPECT_EQ(TimeZone("Europe/Berlin").identifier(), "Europe/Berlin");
  EXPECT_EQ(TimeZone("UTC").identifier(), "UTC");
  EXPECT_EQ(TimeZone("GMT+5").identifier(), "GMT+05:00");
  EXPECT_EQ(TimeZone("Europe/Berlin"), TimeZone("Europe/Berlin"));
  // Berlin and Paris keep the same clock time, so equality has to go by which zone it is and not
  // by its offset.
  EXPECT_FALSE(TimeZone("Europe/Berlin") == TimeZone("Europe/Paris"));
  // Each of these must be refused rather than replaced by a default: an empty name, an unknown
  // city, a real zone in the wrong letter case, a POSIX rule string and a byte that is not valid
  // UTF-8.
  for (const char* unknown : {"", "Nowhere/City", "europe/berlin", "CET-1CEST,M3.5.0,M10.5.0/3", "\xff"}) {
    SCOPED_TRACE(unknown);
    // The braces matter: TimeZone(unknown); as a statement would declare a new variable called
    // unknown instead of building a zone from the string.
    EXPECT_THROW(TimeZone{unknown}, std::invalid_argument);
  }
  EXPECT_THROW(TimeZone(std::string(TimeZone::kMaxIdentifierLength + 1, 'A')), std::invalid_argument);
}

TEST(FoundationFormattersTimeZone, OffsetsIncludeDaylightSavingTime) {
  const TimeZone berlin("Europe/Berlin");
  // Daylight saving time starts on 31 March 2024 in Berlin, so early March is still one hour
  // ahead, and the July date below is two.
  EXPECT_EQ(berlin.secondsFromGMT(kMorning), 3600);
  EXPECT_EQ(berlin.secondsFromGMT(Date::sinceUnixEpoch(1719835200)), 7200);  // 2024-07-01
  EXPECT_EQ(TimeZone("Asia/Kolkata").secondsFromGMT(kMorning), 19800);
  // New York changes its clocks on 10 March 2024, five days after this date, so the standard five
  // hours behind still hold.
  EXPECT_EQ(TimeZone("America/New_York").secondsFromGMT(kMorning), -18000);
  // No daylight saving time for a date that is not one: the standard offset.
  EXPECT_EQ(berlin.secondsFromGMT(Date{std::numeric_limits<double>::quiet_NaN()}), 3600);
  // 1e300 is finite but far outside the dates a calendar can express, so a test for NaN and
  // infinity alone would not catch it.
  EXPECT_EQ(berlin.secondsFromGMT(Date{1e300}), 3600);
}

TEST(FoundationFormattersTimeZone, CurrentFollowsTZUnlessSetInProcess) {
  struct EnvCase {
    // An absent value leaves TZ unset, which is different from an empty one: the empty string
    // means UTC, and only the unset variable lets the system's zone through.
    std::optional<std::string> tz;
    std::optional<std::string> expected;  // none: the system's zone
  };
  // A leading colon and the path up to the zone's name are stripped before the lookup. A value
  // that still names no zone, such as the POSIX rule or "Not/AZone", falls back to UTC and not to
  // the system's zone.
  const EnvCase cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":Asia/Tokyo", "Asia/Tokyo"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"", "UTC"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "UTC"},
      {"Not/AZone", "UTC"},
      {std::nullopt, std::nullopt},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.tz.value_or("(unset)"));
    // This needs a name to last for the whole pass; an unnamed temporary would be gone at the
    // semicolon, before the zone is read.
    ScopedEnv tz("TZ", c.tz);
    // Read before the override below, because the last check of the pass compares against it.
    const TimeZone current = TimeZone::current();
    if (c.expected) {
      EXPECT_EQ(current.identifier(), *c.expected);
    } else {
      // The detected zone is one that can be named again.
      EXPECT_FALSE(current.identifier().empty());
      EXPECT_EQ(TimeZone(current.identifier()), current);
    }
    // Auckland is in none of the rows, so seeing it can only come from the in-process setting,
    // which must win over TZ in each case.
    TimeZone::setCurrent(TimeZone("Pacific/Auckland"));
    EXPECT_EQ(TimeZone::current().identifier(), "Pacific/Auckland");
    // Clearing the override is needed for the next pass too: left in place, it would hide the next
    // value of TZ. The check after it shows that the zone from the environment is back.
    TimeZone::setCurrent(std::nullopt);
    EXPECT_EQ(TimeZone::current(), current);
  }
}

TEST(FoundationFormattersCalendar, DaysEndAtLocalMidnight) {
  struct DayCase {
    const char* zone;
    // Both instants are Unix seconds, so one pair can be read in two zones with opposite answers.
    std::int64_t a;
    std::int64_t b;
    bool sameDay;
  };
  const DayCase cases[] = {
      // 23:59:59 and 00:00:00 in Berlin (UTC+1): a midnight apart there, the same day in UTC.
      {"Europe/Berlin", 1709679599, 1709679600, false},
      {"UTC", 1709679599, 1709679600, true},
      // 2024-03-05T23:30Z and 2024-03-06T22:30Z are both 6 March in Berlin, not in UTC.
      {"Europe/Berlin", 1709681400, 1709764200, true},
      {"UTC", 1709681400, 1709764200, false},
      // 31 March 2024 in Berlin has 23 hours: 00:00 CET to 23:59:59 CEST.
      {"Europe/Berlin", 1711839600, 1711922399, true},
      {"Europe/Berlin", 1711922399, 1711922400, false},
      // 3 November 2024 in Los Angeles has 25 hours: 00:00 PDT to 23:59:59 PST.
      {"America/Los_Angeles", 1730617200, 1730707199, true},
      {"America/Los_Angeles", 1730617199, 1730617200, false},
      {"America/Los_Angeles", 1730707199, 1730707200, false},
      // Before 1970: 1969-12-31T23:00Z is already 1 January in Berlin.
      {"Europe/Berlin", -3600, 1800, true},
      {"UTC", -3600, 1800, false},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
    const TimeZone zone(c.zone);
    // The question is symmetric, so each pair is asked in both orders; an implementation that
    // assumed the earlier date came first would fail one of them.
    EXPECT_EQ(Calendar::isDateInSameDay(Date::sinceUnixEpoch(c.a), Date::sinceUnixEpoch(c.b), zone), c.sameDay);
    EXPECT_EQ(Calendar::isDateInSameDay(Date::sinceUnixEpoch(c.b), Date::sinceUnixEpoch(c.a), zone), c.sameDay);
  }
  // A date with no calendar day shares a day with nothing, not even itself. The 1e300 pair guards
  // against a shortcut that returns true for equal values.
  const Date nan{std::numeric_limits<double>::quiet_NaN()};
  EXPECT_FALSE(Calendar::isDateInSameDay(nan, nan, TimeZone("UTC")));
  EXPECT_FALSE(Calendar::isDateInSameDay(Date{1e300}, Date{1e300}, TimeZone("UTC")));
}

// --- Times and dates ---

struct DateCase {
  std::int64_t unixSeconds;
  const char* locale;
  const char* zone;
  const char* expected;
};

TEST(FoundationFormattersDate, ShortTime) {
  const DateCase cases[] = {
      {1709631660, "en_US", "UTC", "9:41\u202FAM"},
      {1709674860, "en_US", "UTC", "9:41\u202FPM"},
      {1709631660, "de_DE", "UTC", "09:41"},
      {1709631660, "en_US", "Europe/Berlin", "10:41\u202FAM"},
      {1709631660, "de_DE", "America/New_York", "04:41"},
      {1709631660, "en_US", "UTC", "9:41\u202FAM"},  // back to a zone used before
      {1709631660, "en_GB", "UTC", "09:41"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
    EXPECT_EQ(DateFormatter::shortTime(Date::sinceUnixEpoch(c.unixSeconds), Locale(c.locale), TimeZone(c.zone)),
              c.expected);
  }
}

TEST(FoundationFormattersDate, BestPatternForSkeleton) {
  const DateCase cases[] = {
      {1709631660, "en_US", "UTC", "Mar 5, 9:41\u202FAM"},
      {1709631660, "de_DE", "UTC", "5. März, 09:41"},
      // 23:30 UTC is already the next morning in Berlin.
      {1709681400, "en_US", "Europe/Berlin", "Mar 6, 12:30\u202FAM"},
      {1709681400, "de_DE", "Europe/Berlin", "6. März, 00:30"},
      {1709681400, "en_US", "UTC", "Mar 5, 11:30\u202FPM"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
    // In an ICU skeleton, j stands for the hour in the locale's preferred cycle, so the same
    // request gives 12:30 with AM in English and 00:30 in German. The order of the fields and the
    // punctuation also come from the locale.
    EXPECT_EQ(DateFormatter::string(Date::sinceUnixEpoch(c.unixSeconds), "MMMdjmm", Locale(c.locale), TimeZone(c.zone)),
              c.expected);
  }
  // Single letters ask for numbers without padding, so March is 3, and the locale chooses between
  // month first with slashes and day first with full stops.
  EXPECT_EQ(DateFormatter::string(kMorning, "yMd", kEnUS, TimeZone("UTC")), "3/5/2024");
  EXPECT_EQ(DateFormatter::string(kMorning, "yMd", kDeDE, TimeZone("UTC")), "5.3.2024");
}

TEST(FoundationFormattersDate, NothingToShowGivesEmptyText) {
  const TimeZone utc("UTC");
  EXPECT_EQ(DateFormatter::shortTime(Date{std::numeric_limits<double>::quiet_NaN()}, kEnUS, utc), "");
  EXPECT_EQ(DateFormatter::shortTime(Date{std::numeric_limits<double>::infinity()}, kEnUS, utc), "");
  // A finite date can still be out of range; it gives empty text here, and its negative does the
  // same through the skeleton call below.
  EXPECT_EQ(DateFormatter::shortTime(Date{1e300}, kEnUS, utc), "");
  EXPECT_EQ(DateFormatter::string(Date{-1e300}, "MMMdjmm", kEnUS, utc), "");
  // The date is good from here on and the skeleton is at fault: empty, without a single field
  // letter, not valid UTF-8, or one character over the length limit.
  EXPECT_EQ(DateFormatter::string(kMorning, "", kEnUS, utc), "");
  EXPECT_EQ(DateFormatter::string(kMorning, "!!", kEnUS, utc), "");
  EXPECT_EQ(DateFormatter::string(kMorning, "\xff\xfe", kEnUS, utc), "");
  EXPECT_EQ(DateFormatter::string(kMorning, std::string(DateFormatter::kMaxSkeletonLength + 1, 'd'), kEnUS, utc), "");
}

// --- Durations ---

struct DurationCase {
  double seconds;
  DateComponentsFormatter::Units allowed;
  int maximumUnitCount;
  const char* expected;
};

constexpr DateComponentsFormatter::Units kHMS = Unit::hour | Unit::minute | Unit::second;

TEST(FoundationFormattersDuration, AbbreviatedEnglish) {
  // Units are filled from the largest allowed down, each taking what is left. 3725 seconds with
  // hours and seconds is 1 hour and a remainder of 125, which stays in seconds because minutes are
  // not allowed; 7199 with hours and minutes leaves 59 seconds that have nowhere to go. A negative
  // duration has one sign in front, and -0.5 truncates to zero and loses it.
  const DurationCase cases[] = {
      {42, kHMS, 2, "42s"},
      {300, kHMS, 2, "5m"},
      {3720, kHMS, 2, "1h 2m"},
      {3599, Unit::minute, 2, "59m"},  // truncated, not rounded to 60m
      {3599, Unit::hour, 2, "0h"},
      {7199, Unit::hour | Unit::minute, 2, "1h 59m"},
      {3725, Unit::hour | Unit::second, 2, "1h 125s"},  // the minutes carry into seconds
      {0, kHMS, 2, "0s"},                               // the smallest allowed unit
      {30, Unit::hour | Unit::minute, 2, "0m"},
      {42.9, kHMS, 2, "42s"},
      {3661, kHMS, 2, "1h 1m"},  // the second is dropped
      {3661, kHMS, 3, "1h 1m 1s"},
      {3661, kHMS, 0, "1h 1m 1s"},  // no limit
      {3661, kHMS, 1, "1h"},
      {3601, kHMS, 2, "1h 1s"},  // zero units take no place
      {3599, kHMS, 1, "59m"},    // not rounded up to 1h
      {-3720, kHMS, 2, "-1h 2m"},
      {-0.5, kHMS, 2, "0s"},
      {3600000, Unit::hour, 2, "1,000h"},
  };
  for (const DurationCase& c : cases) {
    // The allowed units are not in the trace, so the two rows for 3599 with a maximum of 2 look
    // alike; their expected texts tell them apart.
    SCOPED_TRACE(std::to_string(c.seconds) + " max " + std::to_string(c.maximumUnitCount));
    EXPECT_EQ(DateComponentsFormatter::abbreviated(c.seconds, c.allowed, c.maximumUnitCount, kEnUS), c.expected);
  }
  // With no unit allowed there is nothing to express even a zero in, so the text is empty, unlike
  // a zero duration with units, which shows "0s".
  EXPECT_EQ(DateComponentsFormatter::abbreviated(42, {}, 2, kEnUS), "");
  EXPECT_EQ(DateComponentsFormatter::abbreviated(std::numeric_limits<double>::quiet_NaN(), kHMS, 2, kEnUS), "");
  EXPECT_EQ(DateComponentsFormatter::abbreviated(-std::numeric_limits<double>::infinity(), kHMS, 2, kEnUS), "");
}

TEST(FoundationFormattersDuration, SymbolsFollowTheLanguage) {
  struct LocaleCase {
    const char* locale;
    double seconds;
    const char* expected;
  };
  const LocaleCase cases[] = {
      // ICU's narrow English for these regions is "min" and "s."; English keeps one set of symbols.
      {"en_AU", 3720, "1h 2m"},
      {"en_CA", 62, "1m 2s"},
      {"en_GB", 3720, "1h 2m"},
      {"de_DE", 3720, "1 Std., 2 Min."},
      {"de_DE", 42, "42 Sek."},
      {"de_DE", 0, "0 Sek."},
      {"de_DE", -3720, "-1 Std., 2 Min."},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.seconds));
    EXPECT_EQ(DateComponentsFormatter::abbreviated(c.seconds, kHMS, 2, Locale(c.locale)), c.expected);
  }
  // 3723 is 3600 + 120 + 3. In German the word "und" appears only with three parts; the two-part
  // rows above are joined by a comma alone.
  EXPECT_EQ(DateComponentsFormatter::abbreviated(3723, kHMS, 3, kDeDE), "1 Std., 2 Min. und 3 Sek.");
}

// --- Lists ---

TEST(FoundationFormattersList, Conjunction) {
  struct ListCase {
    std::vector<std::string> items;
    const char* english;
    const char* german;
  };
  // English puts a comma before the "and" of three or more items and German does not. An empty
  // item keeps its place, which is why the last row begins with a space.
  const ListCase cases[] = {
      {{}, "", ""},
      {{"Work"}, "Work", "Work"},
      {{"Work", "Home"}, "Work and Home", "Work und Home"},
      {{"Work", "Home", "Lab"}, "Work, Home, and Lab", "Work, Home und Lab"},
      {{"A", "B", "C", "D"}, "A, B, C, and D", "A, B, C und D"},
      {{"", "Home"}, " and Home", " und Home"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.items.size());
    EXPECT_EQ(ListFormatter::conjunction(c.items, kEnUS), c.english);
    EXPECT_EQ(ListFormatter::conjunction(c.items, kDeDE), c.german);
  }
  // Ill-formed UTF-8 reads as U+FFFD; an item past the limit is cut at a character boundary.
  EXPECT_EQ(ListFormatter::conjunction({"a\xff", "\xc3"}, kEnUS), "a\uFFFD and \uFFFD");
  // With the two-byte letter added, the item is one byte over the limit. A plain cut at the limit
  // would leave the letter's first byte behind, and that would then read as U+FFFD.
  std::string longItem(ListFormatter::kMaxItemLength - 1, 'x');
  longItem += "\u00e9";  // two bytes, the second past the limit
  // A list of one adds no joining text, so the result is the shortened item itself: the whole
  // letter is gone and the text ends one byte under the limit.
  const std::string joined = ListFormatter::conjunction({longItem}, kEnUS);
  EXPECT_EQ(joined, std::string(ListFormatter::kMaxItemLength - 1, 'x'));
}

// --- Numbers ---

TEST(FoundationFormattersNumber, Decimal) {
  struct NumberCase {
    double value;
    int minimum;
    int maximum;
    const char* locale;
    const char* expected;
  };
  // Ties are judged on the decimal digits as written. The double for 0.45 lies slightly above it,
  // so rounding the binary value would give 0.5, yet the tie goes to the even 0.4. 9.96 carries to
  // 10.0, where a minimum of 1 keeps the zero and a minimum of 0 drops it. The sign survives
  // rounding to zero, as -0.04 shows. Negative digit counts act as 0, and 1e21 is beyond any
  // 64-bit integer.
  const NumberCase cases[] = {
      {1234, 0, 0, "en_US", "1,234"},
      {1234.5, 0, 1, "en_US", "1,234.5"},
      {1234.5, 0, 1, "de_DE", "1.234,5"},
      {1234567.891, 0, 2, "en_US", "1,234,567.89"},
      // Half-even on the shortest decimal form: 0.35 is a tie although its double is below it.
      {0.35, 0, 1, "en_US", "0.4"},
      {0.25, 0, 1, "en_US", "0.2"},
      {0.45, 0, 1, "en_US", "0.4"},
      {2.5, 0, 0, "en_US", "2"},
      {3.5, 0, 0, "en_US", "4"},
      {9.96, 1, 1, "en_US", "10.0"},
      {9.96, 0, 1, "en_US", "10"},
      {9.96, 0, 1, "de_DE", "10"},
      {1.5, 2, 2, "en_US", "1.50"},
      {1.5, 2, 3, "de_DE", "1,50"},
      {-0.0, 0, 0, "en_US", "-0"},
      {-0.0, 1, 1, "en_US", "-0.0"},
      {-0.04, 0, 1, "en_US", "-0"},
      {-1234.5, 0, 1, "en_US", "-1,234.5"},
      {1e21, 0, 0, "en_US", "1,000,000,000,000,000,000,000"},
      {0.1, 0, 1000, "en_US", "0.1"},  // digit counts are clamped, the value is still shown
      {1.5, 2, 0, "en_US", "1.50"},    // a maximum below the minimum is raised to it
      {1.26, -3, -1, "en_US", "1"},
      {std::numeric_limits<double>::quiet_NaN(), 0, 2, "en_US", "NaN"},
      {-std::numeric_limits<double>::infinity(), 0, 2, "en_US", "-∞"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(c.minimum) + "..." + std::to_string(c.maximum) + " " +
                 c.locale);
    EXPECT_EQ(NumberFormatter::decimal(c.value, c.minimum, c.maximum, Locale(c.locale)), c.expected);
  }
}

// --- Shared behaviour ---

TEST(FoundationFormatters, DefaultsAreTheCurrentLocaleAndZone) {
  {
    // The inner block ends the German guards before the English ones are made, so the two settings
    // do not overlap.
    const ScopedLocale locale(kDeDE);
    const ScopedTimeZone zone(TimeZone("Europe/Berlin"));
    EXPECT_EQ(DateFormatter::shortTime(kMorning), "10:41");
    EXPECT_EQ(DateFormatter::string(kMorning, "MMMdjmm"), "5. März, 10:41");
    // The same two instants are asked about again under UTC below and give the opposite answer, so
    // only the default zone can have changed it.
    EXPECT_TRUE(Calendar::isDateInSameDay(Date::sinceUnixEpoch(1709681400), Date::sinceUnixEpoch(1709764200)));
    EXPECT_EQ(ByteCountFormatter::string(1310000000), "1,22 GB");
    EXPECT_EQ(NumberFormatter::decimal(1234.5, 0, 1), "1.234,5");
    EXPECT_EQ(ListFormatter::conjunction({"Work", "Home"}), "Work und Home");
    EXPECT_EQ(DateComponentsFormatter::abbreviated(42, Unit::second), "42 Sek.");
  }
  // The same calls are repeated under other settings: a default remembered from the first call
  // would still give German text or Berlin time here.
  const ScopedLocale locale(kEnUS);
  const ScopedTimeZone zone(TimeZone("UTC"));
  EXPECT_EQ(DateFormatter::shortTime(kMorning), "9:41\u202FAM");
  EXPECT_EQ(DateFormatter::string(kMorning, "MMMdjmm"), "Mar 5, 9:41\u202FAM");
  EXPECT_FALSE(Calendar::isDateInSameDay(Date::sinceUnixEpoch(1709681400), Date::sinceUnixEpoch(1709764200)));
  EXPECT_EQ(ByteCountFormatter::string(1310000000), "1.22 GB");
  EXPECT_EQ(NumberFormatter::decimal(1234.5, 0, 1), "1,234.5");
  EXPECT_EQ(ListFormatter::conjunction({"Work", "Home"}), "Work and Home");
  EXPECT_EQ(DateComponentsFormatter::abbreviated(42, Unit::second), "42s");
}

TEST(FoundationFormatters, ThreadsKeepTheirFormattersApart) {
  // Each thread alternates locales and zones, so its cached formatters are reused and switched.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value because it changes while the threads run. The counter
    // is captured by reference, which holds because the threads are joined before it goes out of
    // scope.
    threads.emplace_back([&mismatches, t] {
      const TimeZone utc("UTC");
      const TimeZone berlin("Europe/Berlin");
      for (int i = 0; i < 50; ++i) {
        // Adding the thread's number puts neighbours out of step: on the first pass threads 0 and
        // 2 use German while 1 and 3 use English, and each then switches on every pass.
        const bool german = (i + t) % 2 == 0;
        const Locale& locale = german ? kDeDE : kEnUS;
        // The && stops at the first wrong text, so a pass adds at most one mismatch, whatever else
        // would have failed in it.
        const bool ok =
            ByteCountFormatter::string(1310000000, locale) == (german ? "1,22 GB" : "1.22 GB") &&
            NumberFormatter::decimal(1234.5, 0, 1, locale) == (german ? "1.234,5" : "1,234.5") &&
            ListFormatter::conjunction({"A", "B"}, locale) == (german ? "A und B" : "A and B") &&
            DateFormatter::shortTime(kMorning, locale, german ? berlin : utc) == (german ? "10:41" : "9:41\u202FAM");
        if (!ok) ++mismatches;
      }
    });
  }
  // The join must come before the counter is read, or late mismatches would be missed; destroying
  // a thread that is still joinable would also end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
