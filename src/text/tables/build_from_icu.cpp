// Builds the code page tables from ICU; the build runs it to make the built-in tables.
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/codepage_tables.h"

namespace pushdesk::codepage {

// Throws a runtime_error naming the converter when ICU cannot open it, so the build stops instead
// of filling tables from nothing.
ConverterPtr open_converter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU converter missing: ") + name);
    return converter;
}

namespace {

// Packs the first n bytes into one word with bytes[0] lowest: B0 A1 with n 2 gives 0xA1B0.
std::uint32_t packed(const char* bytes, int n) {
    std::uint32_t word = 0;
    for (int i = n - 1; i >= 0; --i) {
        word = (word << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return word;
}

}  // namespace

// Fills the tables from scratch in a fixed order: singles and pairs from code page 936, then the
// BMP four-byte forms from GB18030, then each non-surrogate BMP unit's bytes and info, which read
// all three.
void build_tables_from_icu(Tables& t) {
    t.pairs.fill(0);
    t.singles.fill(0);
    t.fours.fill(0);
    t.unit_bytes.fill(0);
    t.unit_info.fill(0);
    ConverterPtr cv = open_converter("windows-936-2000");
    ConverterPtr gb = open_converter("gb18030");
    UErrorCode status = U_ZERO_ERROR;
    for (UConverter* c : {cv.get(), gb.get()}) {
        // STOP callbacks turn an unmappable byte or unit into an error, which decode and encode
        // below report as 0.
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    // Fallback mappings are allowed on code page 936 only; the round trip further down still
    // decides which of them are kept.
    ucnv_setFallback(cv.get(), true);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalizer missing");

    // Resets the converter first so no state from an earlier call carries over; gives 0 when
    // conversion fails or does not yield exactly one UTF-16 unit.
    auto decode = [](UConverter* c, const char* in, int len) -> char16_t {
        UChar out[4];
        UErrorCode st = U_ZERO_ERROR;
        ucnv_reset(c);
        const int n = ucnv_toUChars(c, out, 4, in, len, &st);
        return (U_SUCCESS(st) && n == 1) ? static_cast<char16_t>(out[0]) : u'\0';
    };
    auto encode = [](UConverter* c, char16_t u, char* out) -> int {
        const UChar in = u;
        UErrorCode st = U_ZERO_ERROR;
        ucnv_reset(c);
        const int n = ucnv_fromUChars(c, out, 8, &in, 1, &st);
        return U_SUCCESS(st) ? n : 0;
    };
    for (int b = 0; b < 0x100; ++b) {
        const char in = static_cast<char>(b);
        const char16_t u = b == 0 ? u'\0' : decode(cv.get(), &in, 1);
        // Byte 0 stays 0; any other byte that does not decode on its own becomes '?'.
        t.singles[b] = (b != 0 && u == 0) ? u'?' : u;
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x01; trail <= 0xFF; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            // Indexed by lead times 256 plus trail; a pair ICU cannot decode stays 0, and trail 0
            // is never filled, so it keeps the 0 from the fill.
            t.pairs[(lead << 8) | trail] = decode(cv.get(), in, 2);
        }
    }
    // Reads back through the tables just filled, so the round trip below holds against these
    // tables rather than against ICU directly.
    auto decode_cp936 = [&](const char* b, int n) -> char16_t {
        if (n == 1) return t.singles[static_cast<unsigned char>(b[0])];
        return t.pairs[(static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1])];
    };
    // All BMP four-byte sequences decode in one call; one by one only if that fails.
    {
        std::string all(kFourByteBmpCount * 4, '\0');
        for (std::uint32_t i = 0; i < kFourByteBmpCount; ++i) four_bytes_of(i, &all[i * 4]);
        std::u16string out(kFourByteBmpCount + 8, u'\0');
        UErrorCode st = U_ZERO_ERROR;
        ucnv_reset(gb.get());
        const int n = ucnv_toUChars(gb.get(), reinterpret_cast<UChar*>(out.data()),
                                    static_cast<int32_t>(out.size()), all.data(),
                                    static_cast<int32_t>(all.size()), &st);
        // Taken as whole only when exactly one unit came back per sequence, so out[i] lines up
        // with index i.
        const bool whole = U_SUCCESS(st) && n == static_cast<int>(kFourByteBmpCount);
        for (std::uint32_t i = 0; i < kFourByteBmpCount; ++i) {
            t.fours[i] = whole ? out[i] : decode(gb.get(), &all[i * 4], 4);
        }
    }
    // Maps a BMP unit to the index of its four-byte form, -1 for none; when two indices decode to
    // the same unit, the higher index wins.
    std::vector<std::int32_t> four_of(0x10000, -1);
    for (std::uint32_t i = 0; i < kFourByteBmpCount; ++i) {
        if (t.fours[i] != 0) four_of[t.fours[i]] = static_cast<std::int32_t>(i);
    }

    for (int u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        // kCombinesBack marks a unit with no NFC boundary before it; it is ORed onto the byte
        // count 1, 2 or 4 stored in unit_info.
        const std::uint8_t combines = nfc->hasBoundaryBefore(u) ? 0 : kCombinesBack;
        char out[8];
        const int n = encode(cv.get(), static_cast<char16_t>(u), out);
        // Only exact mappings stay in code page 936: best-fit look-alikes are not used, and
        // the full-width arrows and broken bar that ICU maps have no mapping on the platform.
        const bool platform_gap = (u >= 0xFFE9 && u <= 0xFFEC) || u == 0xFFEE;
        if ((n == 1 || n == 2) && !platform_gap && decode_cp936(out, n) == u) {
            t.unit_bytes[u] = packed(out, n);
            t.unit_info[u] = static_cast<std::uint8_t>(n | combines);
            continue;
        }
        std::int32_t index = four_of[u];
        if (index < 0) {
            // A few characters have a two-byte GB18030 form whose code page 936 pair means a
            // private-use character instead; they take the four-byte form of that one.
            const char16_t holder =
                encode(gb.get(), static_cast<char16_t>(u), out) == 2 ? decode_cp936(out, 2) : 0;
            index = holder != 0 ? four_of[holder] : -1;
            if (index < 0) {
                throw std::runtime_error("no four-byte form for U+" + std::to_string(u));
            }
            // The holder's slot now decodes to u, while four_of is left as it was.
            t.fours[static_cast<std::size_t>(index)] = static_cast<char16_t>(u);
        }
        four_bytes_of(static_cast<std::uint32_t>(index), out);
        t.unit_bytes[u] = packed(out, 4);
        t.unit_info[u] = static_cast<std::uint8_t>(4 | combines);
    }
    // Unit 0 gets length 1 and, from the fill, bytes 0.
    t.unit_info[0] = 1;
}

}  // namespace pushdesk::codepage
