#include "text/codepage.h"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "text/codepage_tables.h"
#include "text/text_rules.h"
#include "text/utf8.h"

namespace pushdesk {

namespace {

using codepage::ConverterPtr;
using codepage::open_converter;

std::uint32_t linear_index(const unsigned char* b) {
    return (((b[0] - 0x81u) * 10 + (b[1] - 0x30u)) * 126 + (b[2] - 0x81u)) * 10 + (b[3] - 0x30u);
}
using codepage::four_bytes_of;
using codepage::kCombinesBack;
using codepage::kFourByteBmpCount;
using codepage::kLengthMask;
using codepage::kSupplementaryEnd;
using codepage::kSupplementaryStart;
using codepage::Tables;

const Tables& tables() {
    return codepage::built_in_tables();
}

// Only the composing conversions need the normaliser; the others never load it.
const icu::Normalizer2* nfc() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU normalizer missing");
        return n;
    }();
    return instance;
}

// Writes the text form of one code point (a lone surrogate arrives as itself); the
// buffer has room for four bytes whatever the character takes.
inline char* put_code_point(char* p, const Tables& t, UChar32 c) {
    if (c < 0x10000) {
        const unsigned length = t.unit_info[static_cast<std::size_t>(c)] & kLengthMask;
        if (length == 0) {
            *p = '?';
            return p + 1;
        }
        const std::uint32_t bytes = t.unit_bytes[static_cast<std::size_t>(c)];
        p[0] = static_cast<char>(bytes & 0xFF);
        p[1] = static_cast<char>((bytes >> 8) & 0xFF);
        p[2] = static_cast<char>((bytes >> 16) & 0xFF);
        p[3] = static_cast<char>(bytes >> 24);
        return p + length;
    }
    four_bytes_of(kSupplementaryStart + static_cast<std::uint32_t>(c - 0x10000), p);
    return p + 4;
}

// The composite check: `next` may combine with `c`, and the result maps exactly.
inline bool composes(const Tables& t, UChar32 c, UChar32 next, UChar32& composed) {
    if (c >= 0x10000 || next >= 0x10000 ||
        (t.unit_info[static_cast<std::size_t>(next)] & kCombinesBack) == 0)
        return false;
    composed = nfc()->composePair(c, next);
    if (composed <= 0 || composed >= 0x10000) return false;
    const unsigned length = t.unit_info[static_cast<std::size_t>(composed)] & kLengthMask;
    return length != 0 && length <= 2;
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

// Without the composite check no character looks at the next one, so ASCII and the
// well-formed three-byte sequences (all of Chinese) take a straight path; anything else
// goes through ICU's reading, malformed input included.
void encode_utf8_plain(std::string& out, std::string_view utf8) {
    const Tables& t = tables();
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    const std::size_t start = out.size();
    out.resize(start + utf8.size() + 8);
    char* p = out.data() + start;
    char* end = out.data() + out.size();
    std::int32_t i = 0;
    while (i < length) {
        if (end - p < 8) {
            const auto at = static_cast<std::size_t>(p - out.data());
            out.resize(out.size() + std::max<std::size_t>(64, at - start));
            p = out.data() + at;
            end = out.data() + out.size();
        }
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            *p++ = static_cast<char>(b);
            ++i;
            continue;
        }
        UChar32 c = 0;
        if ((b & 0xF0) == 0xE0 && i + 2 < length && (s[i + 1] & 0xC0) == 0x80 &&
            (s[i + 2] & 0xC0) == 0x80) {
            c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                p = put_code_point(p, t, c);
                i += 3;
                continue;
            }
        }
        U8_NEXT_OR_FFFD(s, i, length, c);
        p = put_code_point(p, t, c);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

void encode_utf8(std::string& out, std::string_view utf8, bool composed) {
    if (!composed) {
        encode_utf8_plain(out, utf8);
        return;
    }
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
        if (!is_lead_byte(b)) {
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
    decode_text(bytes, [&](UChar32 c) { put_utf8(out, static_cast<char32_t>(c)); });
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
