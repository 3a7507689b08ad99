#include "text/codepage.h"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace pushdesk {

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_converter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU converter missing: ") + name);
    return converter;
}

// The conversions are table lookups built once from ICU's Windows 936 table: ICU's own
// callbacks differ from the platform on invalid, unmapped and default-ignorable input.
struct Tables {
    // Decoding: index (lead << 8 | trail); 0 marks an unmapped pair.
    std::array<char16_t, 0x10000> pairs{};
    std::array<char16_t, 0x100> singles{};
    // Encoding: per UTF-16 unit, up to two bytes; length 0 marks an unmappable unit.
    std::array<std::array<char, 2>, 0x10000> bytes{};
    std::array<unsigned char, 0x10000> lengths{};
};

void build_tables(Tables& t) {
    ConverterPtr cv = open_converter("windows-936-2000");
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(cv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(cv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFallback(cv.get(), true);

    auto decode = [&](const char* in, int len) -> char16_t {
        UChar out[4];
        UErrorCode st = U_ZERO_ERROR;
        ucnv_reset(cv.get());
        const int n = ucnv_toUChars(cv.get(), out, 4, in, len, &st);
        return (U_SUCCESS(st) && n == 1) ? static_cast<char16_t>(out[0]) : u'\0';
    };
    for (int b = 0; b < 0x100; ++b) {
        const char in = static_cast<char>(b);
        const char16_t u = b == 0 ? u'\0' : decode(&in, 1);
        t.singles[b] = (b != 0 && u == 0) ? u'?' : u;
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x01; trail <= 0xFF; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            t.pairs[(lead << 8) | trail] = decode(in, 2);
        }
    }
    for (int u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;  // halves of a pair never map alone
        // The platform gives the default character for these full-width arrows and the
        // full-width broken bar, where ICU's table offers a best fit.
        if ((u >= 0xFFE9 && u <= 0xFFEC) || u == 0xFFEE) continue;
        const UChar in = static_cast<UChar>(u);
        char out[8];
        UErrorCode st = U_ZERO_ERROR;
        ucnv_reset(cv.get());
        const int n = ucnv_fromUChars(cv.get(), out, sizeof out, &in, 1, &st);
        if (U_SUCCESS(st) && n >= 1 && n <= 2) {
            t.bytes[u] = {out[0], n == 2 ? out[1] : '\0'};
            t.lengths[u] = static_cast<unsigned char>(n);
        }
    }
    t.lengths[0] = 1;
    t.bytes[0] = {'\0', '\0'};
}

const Tables& tables() {
    static std::once_flag once;
    static std::unique_ptr<Tables> instance;
    std::call_once(once, [] {
        instance = std::make_unique<Tables>();
        build_tables(*instance);
    });
    return *instance;
}

void append_unit(std::string& out, const Tables& t, char16_t unit) {
    const unsigned len = t.lengths[unit];
    if (len == 0) {
        out.push_back('?');
        return;
    }
    out.append(t.bytes[unit].data(), len);
}

std::u16string run_utf8(std::string_view bytes) {
    std::u16string out;
    if (bytes.empty()) return out;
    ConverterPtr cv = open_converter("UTF-8");
    out.resize(bytes.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    UChar* target = reinterpret_cast<UChar*>(out.data());
    const char* source = bytes.data();
    ucnv_toUnicode(cv.get(), &target, target + out.size(), &source, source + bytes.size(), nullptr,
                   true, &status);
    out.resize(target - reinterpret_cast<UChar*>(out.data()));
    return out;
}

}  // namespace

std::u16string cp936_to_utf16(std::string_view bytes) {
    const Tables& t = tables();
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x81 && b <= 0xFE) {
            if (i + 1 >= bytes.size() || bytes[i + 1] == '\0') {
                out.push_back(u'?');  // a lone lead byte; a following NUL is kept
                continue;
            }
            const auto trail = static_cast<unsigned char>(bytes[i + 1]);
            const char16_t u = t.pairs[(b << 8) | trail];
            out.push_back(u == 0 ? u'?' : u);
            ++i;
        } else {
            out.push_back(t.singles[b]);
        }
    }
    return out;
}

std::string utf16_to_cp936(std::u16string_view units) {
    const Tables& t = tables();
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) append_unit(out, t, u);
    return out;
}

std::string utf16_to_cp936_composed(std::u16string_view units) {
    const Tables& t = tables();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    std::string out;
    out.reserve(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (U_SUCCESS(status) && i + 1 < units.size()) {
            const UChar32 composed = nfc->composePair(units[i], units[i + 1]);
            if (composed >= 0 && composed < 0x10000 && t.lengths[composed] != 0) {
                append_unit(out, t, static_cast<char16_t>(composed));
                ++i;
                continue;
            }
        }
        append_unit(out, t, units[i]);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
    return run_utf8(bytes);
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    if (units.empty()) return out;
    ConverterPtr cv = open_converter("UTF-8");
    out.resize(units.size() * 3 + 4);
    UErrorCode status = U_ZERO_ERROR;
    char* target = out.data();
    const UChar* source = reinterpret_cast<const UChar*>(units.data());
    ucnv_fromUnicode(cv.get(), &target, target + out.size(), &source, source + units.size(),
                     nullptr, true, &status);
    out.resize(target - out.data());
    return out;
}

}  // namespace pushdesk
