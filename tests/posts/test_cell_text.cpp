/*
 * Checks the import's cell-text functions against fixed expectations. These cover plain numbers at
 * fifteen significant digits with an exponent form, date serials under the 1900 and 1904 systems,
 * and booleans, error codes and texts. They also cover currency amounts as four-decimal fixed
 * point and which format codes count as date, currency or plain. Each check builds a cell or raw
 * value, usually through number(), and compares the resulting string. Format codes are written in
 * UTF-8 and converted to UTF-16 before they are classified.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "posts/cell_text.h"
#include "text/codepage.h"

namespace {

using pushdesk::CellKind;
using pushdesk::CellValue;
using pushdesk::NumberStyle;

// Sets only kind, style and number; every other member keeps its default.
CellValue number(double value, NumberStyle style) {
    CellValue cell;
    cell.kind = CellKind::number;
    cell.style = style;
    cell.number = value;
    return cell;
}

struct NumberCase {
    double value;
    const char* text;
};

TEST(NumberText, FifteenDigitsShortestAndTheExponentForm) {
    // Plain notation is expected from 0.0001 up to fifteen whole digits, rounded to fifteen
    // significant digits with trailing zeros dropped. Outside that span the exponent form is used,
    // with a sign and at least two exponent digits. For example, 1/7 shows as 0.142857142857143,
    // and 1e15, with sixteen digits, shows as 1E+15. The literal 9.99999999999999999e14 is the
    // same double as 1e15, and negative zero shows as 0.
    const NumberCase cases[] = {
        {12, "12"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 7, "0.142857142857143"},
        {-2147483649.0, "-2147483649"},
        {123456789012345, "123456789012345"},
        {999999999999999, "999999999999999"},
        {1e15, "1E+15"},
        {1234567890123456789.0, "1.23456789012346E+18"},
        {1e20, "1E+20"},
        {-1.5e100, "-1.5E+100"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1E-05"},
        {1.5e-7, "1.5E-07"},
        {0, "0"},
        {-0.0, "0"},
        {-1e-20, "-1E-20"},
        {9.99999999999999999e14, "1E+15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pushdesk::number_text(c.value), c.text) << c.value;
    }
    // NaN gives empty text, not "nan".
    EXPECT_EQ(pushdesk::number_text(std::numeric_limits<double>::quiet_NaN()), "");
}

struct DateCase {
    double serial;
    bool date_1904;
    const char* text;
};

TEST(DateText, DateDateTimeAndTimeForms) {
    // Serial 60 is shown as 1900/2/29, so serials from 61 on are one day past a plain count. In
    // the 1904 system serial 0 is 1904/1/1, so 43834 there is 45296 − 1462, the same 2024/1/5. A
    // serial below 1 shows only the time under 1900 but a date under 1904. A fraction that rounds
    // to a whole day drops the time, as 0.99999999 gives 1900/1/1.
    const DateCase cases[] = {
        {45296, false, "2024/1/5"},
        {39392.6861111111, false, "2007/11/6 16:28:00"},
        {0.4157986111111111, false, "9:58:45"},
        {0, false, "0:00:00"},
        {0.99999999, false, "1900/1/1"},  // rounds up into the next day
        {1, false, "1900/1/1"},
        {59, false, "1900/2/28"},
        {60, false, "1900/2/29"},
        {61, false, "1900/3/1"},
        {60.5, false, "1900/2/29 12:00:00"},
        {2958465, false, "9999/12/31"},
        {0, true, "1904/1/1"},
        {0.5, true, "1904/1/1 12:00:00"},
        {43834, true, "2024/1/5"},
    };
    for (const auto& c : cases) {
        const auto text = pushdesk::date_text(c.serial, c.date_1904);
        ASSERT_TRUE(text.has_value()) << c.serial;
        EXPECT_EQ(*text, c.text) << c.serial << (c.date_1904 ? " (1904)" : "");
    }
}

// 2958465 (9999/12/31) is the last serial accepted under 1900. Under 1904 the limit is 1462 lower,
// so 2958465 − 1461 is one past it. A date-styled value that cannot be shown as a date falls back
// to the number text, as −3.5 shows.
TEST(DateText, OutOfRangeSerialsShowAsNumbers) {
    EXPECT_FALSE(pushdesk::date_text(-1, false).has_value());
    EXPECT_FALSE(pushdesk::date_text(2958466, false).has_value());
    EXPECT_FALSE(pushdesk::date_text(2958465 - 1461, true).has_value());
    EXPECT_EQ(pushdesk::cell_text(number(-3.5, NumberStyle::date), false), "-3.5");
}

TEST(CellText, BooleansErrorsAndTexts) {
    EXPECT_EQ(pushdesk::cell_text(CellValue{CellKind::boolean, {}, 1, {}}, false), "TRUE");
    EXPECT_EQ(pushdesk::cell_text(CellValue{CellKind::boolean, {}, 0, {}}, false), "FALSE");
    // Each numeric code goes through error_code_text into the cell, and cell_text must return that
    // text unchanged.
    const std::pair<int, const char*> errors[] = {
        {0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"},
        {0x1D, "#NAME?"}, {0x24, "#NUM!"},   {0x2A, "#N/A"}};
    for (const auto& [code, text] : errors) {
        EXPECT_EQ(pushdesk::cell_text(
                      CellValue{CellKind::error, {}, 0, pushdesk::error_code_text(code)}, false),
                  text);
    }
    // Text comes back exactly as stored, leading and trailing spaces included, and a default
    // CellValue shows as empty.
    EXPECT_EQ(pushdesk::cell_text(CellValue{CellKind::text, {}, 0, " a b "}, false), " a b ");
    EXPECT_EQ(pushdesk::cell_text(CellValue{}, false), "");
}

struct CurrencyCase {
    const char* name;
    double value;
    const char* text;
};

// Currency-formatted cells come through as the automation Currency type: four decimals,
// halves to even, no exponent, trailing zeros dropped. The decimal the sheet shows is
// rounded, not the double's binary value, at every magnitude the type holds.
TEST(CellText, CurrencyFormattedNumbersAreFourDecimalFixedPoint) {
    const double inf = std::numeric_limits<double>::infinity();
    // The range ends at 2^63−1 ten-thousandths, 922337203685477.5807. The double nearest
    // 922337203685477.6 lies past it, so it takes the general number form and shows as
    // 922337203685478 at fifteen digits. 0.5/8192 is 0.00006103515625, past the half, so it rounds
    // up to 0.0001. 0.03125 sits exactly on a half and goes to the even 0.0312.
    const CurrencyCase cases[] = {
        {"rounded to four places", 1234567.891234, "1234567.8912"},
        {"whole", 12, "12"},
        {"trailing zeros dropped", 12.5, "12.5"},
        {"negative", -0.12345, "-0.1234"},
        {"rounds to the nearest unit", 0.5 / 8192, "0.0001"},
        {"tiny rounds to zero", 0.00001, "0"},
        {"beyond fifteen digits", 123456789012.3456, "123456789012.3456"},
        {"outside the type's range", 1e20, "1E+20"},
        // From 10^13 a product in binary loses the fourth decimal.
        {"thirteen whole digits", 9876543210987.65, "9876543210987.65"},
        {"thirteen whole digits, negative", -9876543210987.65, "-9876543210987.65"},
        {"a half past 10^14", 1e14 + 0.5, "100000000000000.5"},
        {"largest whole amount", 922337203685477, "922337203685477"},
        {"top of the range", 922337203685477.5, "922337203685477.5"},
        {"just past the range", 922337203685477.6, "922337203685478"},
        {"far past the range", 1e300, "1E+300"},
        {"far past the range, negative", -1e300, "-1E+300"},
        // Halves of the shown decimal go to the even neighbour, whichever side of it the
        // binary value lies; anything past the half goes up.
        {"half down to even zero", 0.00005, "0"},
        {"half up to even", 0.00015, "0.0002"},
        {"negative half to even", -0.00025, "-0.0002"},
        {"half with whole part", 1.00005, "1"},
        {"half carried into the whole part", 99999.99995, "100000"},
        {"just past the half", 0.000050000000000001, "0.0001"},
        {"exact binary half", 0.03125, "0.0312"},
        {"binary noise below the last place", 0.1 + 0.2, "0.3"},
        {"negative rounding to zero", -0.00004, "0"},
        {"negative zero", -0.0, "0"},
        {"smallest subnormal", 5e-324, "0"},
        // A workbook cannot hold these; a broken file must not show "nan" or "inf".
        {"not a number", std::numeric_limits<double>::quiet_NaN(), ""},
        {"infinity", inf, ""},
        {"negative infinity", -inf, ""},
    };
    // Each case is formatted as a currency-styled number under the 1900 date system.
    for (const auto& c : cases) {
        EXPECT_EQ(pushdesk::cell_text(number(c.value, NumberStyle::currency), false), c.text)
            << c.name;
    }
}

struct FormatCase {
    const char* code;
    NumberStyle style;
};

TEST(NumberFormatStyle, DatesCurrenciesAndPlainNumbers) {
    // Date codes need a year, month, day or time token. Currency needs a symbol, either literal or
    // inside a [$…-…] tag, so [$-409] without a symbol and a colour tag such as [Red] stay plain.
    const FormatCase cases[] = {
        {"General", NumberStyle::general},
        {"0.00", NumberStyle::general},
        {"yyyy/m/d", NumberStyle::date},
        {"[$-804]yyyy\"年\"m\"月\"d\"日\"", NumberStyle::date},
        {"[DBNum1][$-804]m\"月\"d\"日\"", NumberStyle::date},
        {"h:mm:ss", NumberStyle::date},
        {"\"$\"#,##0.00", NumberStyle::currency},
        {"$#,##0.00_);[Red]($#,##0.00)", NumberStyle::currency},
        {"[$¥-804]#,##0.00", NumberStyle::currency},
        {"¥#,##0;¥-#,##0", NumberStyle::currency},
        {"#,##0.00\\ [$EUR]", NumberStyle::currency},
        {"[$-409]#,##0.00", NumberStyle::general},
        {"[Red]0", NumberStyle::general},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pushdesk::number_format_style(pushdesk::utf8_to_utf16(c.code)), c.style)
            << c.code;
    }
    // Built-in ids are classified without any code text: 7 is currency, 14 and 57 are dates, and 4
    // is plain.
    EXPECT_EQ(pushdesk::builtin_format_style(7), NumberStyle::currency);
    EXPECT_EQ(pushdesk::builtin_format_style(14), NumberStyle::date);
    EXPECT_EQ(pushdesk::builtin_format_style(57), NumberStyle::date);
    EXPECT_EQ(pushdesk::builtin_format_style(4), NumberStyle::general);
}

// The weekday tokens (aaa, aaaa) and the Chinese date and time pieces make dates by the
// same count as the other date formats; Chinese words beside digit placeholders do not.
TEST(NumberFormatStyle, ChineseWeekdayDateAndTimeFormats) {
    // Letters in quotes or escaped with a backslash are literals, so "aaaa" in quotes or \a\a\a
    // does not make a weekday. 上午/下午 on its own counts as a date format, while Chinese words
    // beside a digit placeholder leave a plain number.
    const FormatCase cases[] = {
        {"aaaa", NumberStyle::date},
        {"aaa", NumberStyle::date},
        {"AAAA", NumberStyle::date},
        {"[$-804]aaaa", NumberStyle::date},
        {"[$-804]aaa;@", NumberStyle::date},
        {"\"星期\"aaa", NumberStyle::date},
        {"yyyy/m/d aaaa", NumberStyle::date},
        {"yyyy\"年\"m\"月\"d\"日\"", NumberStyle::date},
        {"yyyy年m月d日", NumberStyle::date},
        {"yyyy年m月d日 aaaa", NumberStyle::date},
        {"m月d日", NumberStyle::date},
        {"[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", NumberStyle::date},
        {"[DBNum1][$-804]aaaa", NumberStyle::date},
        {"上午/下午h\"时\"mm\"分\"", NumberStyle::date},
        {"[DBNum1]上午/下午h\"时\"mm\"分\"", NumberStyle::date},
        {"上午/下午h:mm:ss", NumberStyle::date},
        {"上午/下午", NumberStyle::date},
        {"0\"年\"", NumberStyle::general},
        {"0年", NumberStyle::general},
        {"\"星期\"0", NumberStyle::general},
        {"\"aaaa\"0", NumberStyle::general},
        {"\\a\\a\\a0", NumberStyle::general},
        {"[$-804]General", NumberStyle::general},
        {"General;General", NumberStyle::general},
        {"[$￥-804]#,##0.00", NumberStyle::currency},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pushdesk::number_format_style(pushdesk::utf8_to_utf16(c.code)), c.style)
            << c.code;
    }
}

}  // namespace
