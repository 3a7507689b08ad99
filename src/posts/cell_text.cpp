#include "posts/cell_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace pushdesk {

std::string number_text(double value) {
    if (!std::isfinite(value)) {
        return {};  // a workbook cannot hold these; a broken file must not show "nan"
    }
    std::array<char, 40> buffer{};
    // %.15G is the automation conversion: 15 significant digits, trailing zeros dropped,
    // exponent form below 1E-4 and from 1E+15, two exponent digits at least.
    const int n = std::snprintf(buffer.data(), buffer.size(), "%.15G", value);
    std::string text(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    // A negative value that rounds to zero shows as a plain zero.
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

namespace {

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void civil_from_days(long long z, int& year, unsigned& month, unsigned& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

// 1899-12-30 and 1904-01-01 as days from 1970-01-01.
constexpr long long kDays1899_12_30 = -25569;
constexpr long long kDays1904_01_01 = -24107;
// The last day a workbook can show, 9999-12-31, as a 1900-system serial.
constexpr long long kLastSerial1900 = 2958465;

}  // namespace

std::optional<std::string> date_text(double serial, bool date_1904) {
    if (!std::isfinite(serial) || serial < 0 ||
        serial >= static_cast<double>(kLastSerial1900 + 1)) {
        return std::nullopt;
    }
    auto days = static_cast<long long>(std::floor(serial));
    auto seconds =
        static_cast<long long>(std::llround((serial - static_cast<double>(days)) * 86400.0));
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    const long long last = date_1904 ? kLastSerial1900 - 1462 : kLastSerial1900;
    if (days > last) {
        return std::nullopt;
    }
    const auto hms = [](long long s) {
        std::array<char, 64> b{};
        std::snprintf(b.data(), b.size(), "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
        return std::string(b.data());
    };
    // Serials below 1 in the 1900 system are times of day without a date.
    if (!date_1904 && days == 0) {
        return hms(seconds);
    }
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (date_1904) {
        civil_from_days(kDays1904_01_01 + days, year, month, day);
    } else if (days == 60) {
        // The 1900 system counts a 29 February 1900; show the day the sheet shows.
        year = 1900;
        month = 2;
        day = 29;
    } else {
        civil_from_days(kDays1899_12_30 + days + (days < 60 ? 1 : 0), year, month, day);
    }
    std::array<char, 24> b{};
    std::snprintf(b.data(), b.size(), "%d/%u/%u", year, month, day);
    std::string text(b.data());
    if (seconds != 0) {
        text += ' ';
        text += hms(seconds);
    }
    return text;
}

std::string currency_text(double value) {
    // Past 10^15 the count of ten-thousandths no longer fits the Currency type's 64 bits;
    // NaN and the infinities fail this too.
    if (!(std::fabs(value) < 1e15)) {
        return number_text(value);
    }
    // What gets rounded is the decimal the sheet shows, the shortest that reads back as this
    // double: 9876543210987.65 stays .65, where scaling the double in binary gave .6496.
    std::array<char, 32> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                       std::fabs(value), std::chars_format::scientific);
    const std::string_view shown(buffer.data(),
                                 static_cast<std::size_t>(written.ptr - buffer.data()));
    const std::size_t e = shown.find('e');
    std::string digits;
    for (const char c : shown.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string_view exponent_text = shown.substr(e + 1);
    if (!exponent_text.empty() && exponent_text[0] == '+') {
        exponent_text.remove_prefix(1);
    }
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // digits[i] is worth 10^(exponent - i); below 10^15 the units need 19 digits at most.
    const int last = exponent + 4;  // the digit worth 1/10000
    unsigned long long units = 0;
    for (int i = 0; i <= last; ++i) {
        const auto at = static_cast<std::size_t>(i);
        units = units * 10 + static_cast<unsigned>(at < digits.size() ? digits[at] - '0' : 0);
    }
    const int next = last + 1;  // the digit worth 1/100000 decides, and halves go to even
    if (next >= 0 && static_cast<std::size_t>(next) < digits.size()) {
        const auto at = static_cast<std::size_t>(next);
        const bool beyond_half = digits.find_first_not_of('0', at + 1) != std::string::npos;
        if (digits[at] > '5' || (digits[at] == '5' && (beyond_half || units % 2 == 1))) {
            ++units;
        }
    }
    if (units > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        return number_text(value);
    }

    std::string text = value < 0 && units != 0 ? "-" : "";
    text += std::to_string(units / 10000);
    if (const unsigned long long fraction = units % 10000; fraction != 0) {
        std::array<char, 8> b{};
        std::snprintf(b.data(), b.size(), ".%04llu", fraction);
        std::string decimals(b.data());
        while (decimals.back() == '0') {
            decimals.pop_back();
        }
        text += decimals;
    }
    return text;
}

std::string cell_text(const CellValue& cell, bool date_1904) {
    switch (cell.kind) {
        case CellKind::empty:
            return {};
        case CellKind::text:
        case CellKind::error:
            return cell.text;
        case CellKind::boolean:
            return cell.number != 0 ? "TRUE" : "FALSE";
        case CellKind::number:
            switch (cell.style) {
                case NumberStyle::date: {
                    auto text = date_text(cell.number, date_1904);
                    return text ? *text : number_text(cell.number);
                }
                case NumberStyle::currency:
                    return currency_text(cell.number);
                case NumberStyle::general:
                    break;
            }
            return number_text(cell.number);
    }
    return {};
}

}  // namespace pushdesk
