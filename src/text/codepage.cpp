#include "text/codepage.h"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "text/text_rules.h"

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

// GB18030 numbers its four-byte sequences linearly: the BMP part from 81 30 81 30, the
// supplementary planes from 90 30 81 30 (U+10000) to E3 32 9A 35 (U+10FFFF).
constexpr std::uint32_t kFourByteBmpCount = 39420;
constexpr std::uint32_t kSupplementaryStart = 189000;
constexpr std::uint32_t kSupplementaryEnd = kSupplementaryStart + 0x100000;

std::uint32_t linear_index(const unsigned char* b) {
    return (((b[0] - 0x81u) * 10 + (b[1] - 0x30u)) * 126 + (b[2] - 0x81u)) * 10 + (b[3] - 0x30u);
}

void four_bytes_of(std::uint32_t index, char* out) {
    out[3] = static_cast<char>(0x30 + index % 10);
    index /= 10;
    out[2] = static_cast<char>(0x81 + index % 126);
    index /= 126;
    out[1] = static_cast<char>(0x30 + index % 10);
    out[0] = static_cast<char>(0x81 + index / 10);
}

struct Encoded {
    std::array<char, 4> bytes{};
    std::uint8_t length = 0;     // 0 for a surrogate unit
    bool combines_back = false;  // may compose with the character before it
};

// The conversions are table lookups built once from ICU's tables: Windows 936 for the
// two-byte code page, GB18030 for the four-byte sequences. ICU's own callbacks differ from
// the platform on invalid, unmapped and default-ignorable input, so no converter runs later.
struct Tables {
    // Decoding: index (lead << 8 | trail); 0 marks an unmapped pair.
    std::array<char16_t, 0x10000> pairs{};
    std::array<char16_t, 0x100> singles{};
    // Decoding of the BMP four-byte sequences by linear index; 0 marks an unassigned one.
    std::array<char16_t, kFourByteBmpCount> fours{};
    // Encoding per BMP unit.
    std::array<Encoded, 0x10000> units{};
    const icu::Normalizer2* nfc = nullptr;
};

void build_tables(Tables& t) {
    ConverterPtr cv = open_converter("windows-936-2000");
    ConverterPtr gb = open_converter("gb18030");
    UErrorCode status = U_ZERO_ERROR;
    for (UConverter* c : {cv.get(), gb.get()}) {
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    ucnv_setFallback(cv.get(), true);
    t.nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalizer missing");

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
        t.singles[b] = (b != 0 && u == 0) ? u'?' : u;
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x01; trail <= 0xFF; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            t.pairs[(lead << 8) | trail] = decode(cv.get(), in, 2);
        }
    }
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
        const bool whole = U_SUCCESS(st) && n == static_cast<int>(kFourByteBmpCount);
        for (std::uint32_t i = 0; i < kFourByteBmpCount; ++i) {
            t.fours[i] = whole ? out[i] : decode(gb.get(), &all[i * 4], 4);
        }
    }
    std::vector<std::int32_t> four_of(0x10000, -1);
    for (std::uint32_t i = 0; i < kFourByteBmpCount; ++i) {
        if (t.fours[i] != 0) four_of[t.fours[i]] = static_cast<std::int32_t>(i);
    }

    for (int u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        Encoded& e = t.units[u];
        e.combines_back = !t.nfc->hasBoundaryBefore(u);
        char out[8];
        const int n = encode(cv.get(), static_cast<char16_t>(u), out);
        // Only exact mappings stay in code page 936: best-fit look-alikes are not used, and
        // the full-width arrows and broken bar that ICU maps have no mapping on the platform.
        const bool platform_gap = (u >= 0xFFE9 && u <= 0xFFEC) || u == 0xFFEE;
        if ((n == 1 || n == 2) && !platform_gap && decode_cp936(out, n) == u) {
            e.bytes = {out[0], n == 2 ? out[1] : '\0', '\0', '\0'};
            e.length = static_cast<std::uint8_t>(n);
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
            t.fours[static_cast<std::size_t>(index)] = static_cast<char16_t>(u);
        }
        four_bytes_of(static_cast<std::uint32_t>(index), e.bytes.data());
        e.length = 4;
    }
    t.units[0].length = 1;
}

const Tables& tables() {
    static std::once_flag once;
    static std::unique_ptr<Tables> instance;
    std::call_once(once, [] {
        auto built = std::make_unique<Tables>();
        build_tables(*built);
        instance = std::move(built);
    });
    return *instance;
}

// Writes the text form of one code point (a lone surrogate arrives as itself); the
// buffer has room for four bytes whatever the character takes.
inline char* put_code_point(char* p, const Tables& t, UChar32 c) {
    if (c < 0x10000) {
        const Encoded& e = t.units[static_cast<std::size_t>(c)];
        if (e.length == 0) {
            *p = '?';
            return p + 1;
        }
        std::memcpy(p, e.bytes.data(), 4);
        return p + e.length;
    }
    four_bytes_of(kSupplementaryStart + static_cast<std::uint32_t>(c - 0x10000), p);
    return p + 4;
}

// The composite check: `next` may combine with `c`, and the result maps exactly.
inline bool composes(const Tables& t, UChar32 c, UChar32 next, UChar32& composed) {
    if (c >= 0x10000 || next >= 0x10000 || !t.units[static_cast<std::size_t>(next)].combines_back)
        return false;
    composed = t.nfc->composePair(c, next);
    return composed > 0 && composed < 0x10000 &&
           t.units[static_cast<std::size_t>(composed)].length != 0 &&
           t.units[static_cast<std::size_t>(composed)].length <= 2;
}

// Walks code points of UTF-16 or UTF-8 input and appends the text to `out`, with or
// without the composite check. `guess` is the room most texts need; more is made as
// the text asks for it.
template <class Next>
void encode_into(std::string& out, std::size_t guess, bool composed, Next&& next) {
    const Tables& t = tables();
    const std::size_t start = out.size();
    std::size_t at = start;
    out.resize(at + guess + 8);
    char* p = out.data() + at;
    char* end = out.data() + out.size();
    // Each character takes at most four bytes; the room is checked for two of them.
    auto put = [&](UChar32 c) {
        if (end - p < 8) {
            at = static_cast<std::size_t>(p - out.data());
            // Grows with this text, not with what the string held before it.
            out.resize(out.size() + std::max<std::size_t>(64, at - start));
            p = out.data() + at;
            end = out.data() + out.size();
        }
        p = put_code_point(p, t, c);
    };
    UChar32 c = 0;
    if (next(c)) {
        for (;;) {
            UChar32 n = 0;
            const bool more = next(n);
            if (!more) {
                put(c);
                break;
            }
            UChar32 pair = 0;
            if (composed && composes(t, c, n, pair)) {
                put(pair);
                if (!next(c)) break;
                continue;
            }
            put(c);
            c = n;
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

// Most characters take two bytes for their UTF-16 unit, or fewer than their UTF-8 bytes.
void encode_utf16(std::string& out, std::u16string_view units, bool composed) {
    std::size_t i = 0;
    encode_into(out, units.size() * 2, composed, [&](UChar32& c) {
        if (i >= units.size()) return false;
        U16_NEXT(units.data(), i, units.size(), c);
        return true;
    });
}

void encode_utf8(std::string& out, std::string_view utf8, bool composed) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t i = 0;
    encode_into(out, utf8.size(), composed, [&](UChar32& c) {
        if (i >= length) return false;
        if (s[i] < 0x80) {
            c = s[i++];
        } else {
            U8_NEXT_OR_FFFD(s, i, length, c);
        }
        return true;
    });
}

// Reads the text one character at a time, as the decoders below share it.
template <class Emit>
void decode_text(std::string_view bytes, Emit&& emit) {
    const Tables& t = tables();
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x81 || b > 0xFE) {
            emit(static_cast<UChar32>(t.singles[b]));
            continue;
        }
        if (four_byte_at(bytes, i)) {
            const std::uint32_t index =
                linear_index(reinterpret_cast<const unsigned char*>(bytes.data() + i));
            UChar32 c = u'?';
            if (index < kFourByteBmpCount) {
                if (t.fours[index] != 0) c = t.fours[index];
            } else if (index >= kSupplementaryStart && index < kSupplementaryEnd) {
                c = static_cast<UChar32>(index - kSupplementaryStart + 0x10000);
            }
            emit(c);
            i += 3;
            continue;
        }
        if (i + 1 >= size || bytes[i + 1] == '\0') {
            emit(u'?');  // a lone lead byte; a following NUL is kept
            continue;
        }
        const char16_t u = t.pairs[(b << 8) | static_cast<unsigned char>(bytes[i + 1])];
        emit(u == 0 ? u'?' : static_cast<UChar32>(u));
        ++i;
    }
}

}  // namespace

std::u16string cp936_to_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    decode_text(bytes, [&](UChar32 c) {
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    });
    return out;
}

std::string cp936_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    decode_text(bytes, [&](UChar32 c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    });
    return out;
}

std::string utf16_to_cp936(std::u16string_view units) {
    std::string out;
    encode_utf16(out, units, false);
    return out;
}

std::string utf16_to_cp936_composed(std::u16string_view units) {
    std::string out;
    encode_utf16(out, units, true);
    return out;
}

std::string utf8_to_cp936(std::string_view utf8) {
    std::string out;
    encode_utf8(out, utf8, false);
    return out;
}

std::string utf8_to_cp936_composed(std::string_view utf8) {
    std::string out;
    encode_utf8(out, utf8, true);
    return out;
}

void append_utf16_as_cp936(std::string& out, std::u16string_view units) {
    encode_utf16(out, units, false);
}

void append_utf8_as_cp936(std::string& out, std::string_view utf8) {
    encode_utf8(out, utf8, false);
}

std::u16string utf8_to_utf16(std::string_view bytes) {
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
