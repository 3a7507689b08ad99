#include "posts/plain_xml.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8.h"

namespace pushdesk::zip {

namespace {

constexpr std::size_t npos = std::string::npos;
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// The first piece is held back until it can show the whole declaration.
constexpr std::size_t kDeclarationRoom = 512;
// A text with no tag after it yet is reported up to this many bytes from its end: what
// may be half a character, a reference, a CR LF or a "]]>" waits for the next piece.
constexpr std::size_t kTextHeldBack = 16;
// Up to this many names a start tag is checked for doubles by comparing them all.
constexpr std::size_t kFewNames = 8;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool name_char(char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// An ASCII name at `at`, with at most one ':' between two parts; the position after it,
// or npos. `colon` is where the ':' is, or npos.
std::size_t qname(std::string_view doc, std::size_t at, std::size_t end, std::size_t& colon) {
    colon = npos;
    if (at >= end || !name_start(doc[at])) {
        return npos;
    }
    std::size_t i = at + 1;
    while (i < end) {
        if (name_char(doc[i])) {
            ++i;
        } else if (doc[i] == ':' && colon == npos && i + 1 < end && name_start(doc[i + 1])) {
            colon = i;
            i += 2;
        } else {
            break;
        }
    }
    return i < end && doc[i] == ':' ? npos : i;
}

// The length of the well-formed UTF-8 character at `i` that XML allows, or 0.
std::size_t utf8_char(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t n = s.size() - i;
    const auto follows = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    const unsigned char b0 = byte(0);
    if (b0 < 0xC2) {
        return 0;
    }
    if (b0 < 0xE0) {
        return follows(1) ? 2 : 0;
    }
    if (b0 < 0xF0) {
        if (!follows(1) || !follows(2) || (b0 == 0xE0 && byte(1) < 0xA0) ||
            (b0 == 0xED && byte(1) >= 0xA0) || (b0 == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE)) {
            return 0;  // overlong, a surrogate, U+FFFE or U+FFFF
        }
        return 3;
    }
    if (b0 < 0xF5 && follows(1) && follows(2) && follows(3) && !(b0 == 0xF0 && byte(1) < 0x90) &&
        !(b0 == 0xF4 && byte(1) >= 0x90)) {
        return 4;
    }
    return 0;
}

// Writes into a buffer sized beforehand: a decoded text is never longer than its source.
struct Cursor {
    char* at;
    void push_back(char c) { *at++ = c; }
};

int digit_value(char d, bool hex) {
    if (d >= '0' && d <= '9') {
        return d - '0';
    }
    if (hex && d >= 'a' && d <= 'f') {
        return d - 'a' + 10;
    }
    if (hex && d >= 'A' && d <= 'F') {
        return d - 'A' + 10;
    }
    return -1;
}

// The reference at s[i] == '&' written to `out`; the position after it, or npos for
// anything but the five entities and a character reference to a character XML allows.
// No reference has its ';' further than 12 bytes on: looking further would make a long
// run of '&' quadratic.
template <class Out>
std::size_t reference(std::string_view s, std::size_t i, Out& out) {
    const std::size_t n = std::min(s.size(), i + 13);
    std::size_t k = i + 1;
    if (k < n && s[k] == '#') {
        ++k;
        const bool hex = k < n && s[k] == 'x';
        k += hex ? 1 : 0;
        const std::size_t first = k;
        std::uint32_t c = 0;
        for (; k < n && s[k] != ';'; ++k) {
            const int v = digit_value(s[k], hex);
            if (v < 0) {
                return npos;
            }
            c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            if (c > 0x10FFFF) {
                return npos;
            }
        }
        if (k == n || k == first) {
            return npos;
        }
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (!allowed) {
            return npos;
        }
        put_utf8(out, static_cast<char32_t>(c));
        return k + 1;
    }
    while (k < n && s[k] != ';') {
        ++k;
    }
    if (k == n) {
        return npos;
    }
    const std::string_view body = s.substr(i + 1, k - i - 1);
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, c] : kEntities) {
        if (body == name) {
            out.push_back(c);
            return k + 1;
        }
    }
    return npos;
}

// Whether the 8 bytes at s are "&#DDDDD;", checked as one word.
bool five_digit_reference(const unsigned char* s) {
    std::uint64_t w;
    std::memcpy(&w, s, sizeof w);
    if constexpr (std::endian::native != std::endian::little) {
        w = __builtin_bswap64(w);
    }
    constexpr std::uint64_t kFrame = 0xFF0000000000FFFF,
                            kFrameBytes = 0x3B00000000002326;  // ';' .. "#&"
    constexpr std::uint64_t kHigh = 0x00F0F0F0F0F00000, kThrees = 0x0030303030300000;
    const std::uint64_t digits = w & 0x00FFFFFFFFFF0000;
    // High nibble 3, and a low nibble that takes 6 without carrying: '0'..'9'.
    return (w & kFrame) == kFrameBytes && (digits & kHigh) == kThrees &&
           ((digits + 0x0006060606060000) & kHigh) == kThrees;
}

// A decimal character reference "&#N;" at s[i], as the spreadsheet writers that escape
// every non-ASCII character put them, decoded straight into `out`; the position after it,
// or npos for any other shape, which the general reader then takes.
std::size_t decimal_reference(const unsigned char* s, std::size_t i, std::size_t n, char*& out) {
    const auto digit = [&](std::size_t k) { return static_cast<unsigned>(s[k] - '0'); };
    std::size_t k = i + 2;
    std::uint32_t c = 0;
    if (i + 7 < n && five_digit_reference(s + i)) {
        // Five digits, the shape of nearly every CJK character.
        c = (((digit(i + 2) * 10 + digit(i + 3)) * 10 + digit(i + 4)) * 10 + digit(i + 5)) * 10 +
            digit(i + 6);
        k = i + 7;
    } else {
        const std::size_t stop = std::min(n, i + 10);  // at most 7 digits: U+10FFFF
        for (; k < stop && digit(k) < 10; ++k) {
            c = c * 10 + digit(k);
        }
        if (k == i + 2 || k >= stop || s[k] != ';') {
            return npos;
        }
    }
    if (c < 0x80 || c > 0xFFFD || (c >= 0xD800 && c < 0xE000)) {
        return npos;  // ASCII, the four-byte forms and anything doubtful go the long way
    }
    if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
    } else {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
    return k + 1;
}

// A run of decimal references from s[i] == '&' decoded straight into `out`; the position
// of the first one it leaves to the general reader (or n).
std::size_t decimal_references(const unsigned char* s, std::size_t i, std::size_t n, char*& out) {
#if defined(__SSE2__)
    // Two five-digit references at a time, "&#DDDDD;&#DDDDD;" in one 16-byte load: after
    // the XOR with that frame the frame bytes must be 0 and the digit bytes at most 9.
    const __m128i frame = _mm_set1_epi64x(0x3B30303030302326);
    const __m128i most = _mm_set1_epi64x(0x0009090909090000);
    const __m128i weights = _mm_set_epi16(0, 1, 10, 100, 1000, 10000, 0, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low6 = _mm_set1_epi32(0x3F);
#endif
    for (;;) {
#if defined(__SSE2__)
        while (i + 16 <= n) {
            const __m128i x =
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), frame);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, most), most)) != 0xFFFF) {
                break;
            }
            // Digits times their place, summed: the two code points in lanes 0 and 2.
            const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weights);
            const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weights);
            const __m128i halves =
                _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
            const __m128i c = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0xB1));
            // Only three-byte characters are written here. Leading zeros ("&#00065;"), a
            // surrogate or anything above U+FFFD is left to the reader of one reference.
            const __m128i odd =
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(c, _mm_set1_epi32(0x800)),
                                          _mm_cmpgt_epi32(c, _mm_set1_epi32(0xFFFD))),
                             _mm_and_si128(_mm_cmpgt_epi32(c, _mm_set1_epi32(0xD7FF)),
                                           _mm_cmplt_epi32(c, _mm_set1_epi32(0xE000))));
            if ((_mm_movemask_epi8(odd) & 0x0F0F) != 0) {
                break;
            }
            // Three UTF-8 bytes each.
            const __m128i utf8 = _mm_or_si128(
                _mm_or_si128(_mm_srli_epi32(c, 12),
                             _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(c, 6), low6), 8)),
                _mm_or_si128(_mm_slli_epi32(_mm_and_si128(c, low6), 16),
                             _mm_set1_epi32(0x008080E0)));
            // Four bytes stored, three kept: the buffer is as long as the source, and these
            // seven bytes end well inside the sixteen just read.
            const auto first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(utf8));
            const auto second =
                static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(utf8, 0x02)));
            std::memcpy(out, &first, 4);
            std::memcpy(out + 3, &second, 4);
            out += 6;
            i += 16;
        }
#endif
        // One reference the pairs could not take, then pairs again.
        if (i + 2 >= n || s[i] != '&' || s[i + 1] != '#') {
            return i;
        }
        const std::size_t next = decimal_reference(s, i, n, out);
        if (next == npos) {
            return i;
        }
        i = next;
    }
}

}  // namespace

std::size_t PlainXml::text_end(std::string_view doc) {
    if (doc.size() <= kTextHeldBack) {
        return 0;
    }
    std::size_t cut = doc.size() - kTextHeldBack;
    // Not inside a character, a reference, a CR LF or a "]]>".
    while (cut > 0 && (static_cast<unsigned char>(doc[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    const std::size_t from = cut > 12 ? cut - 12 : 0;
    if (const void* amp = ::memrchr(doc.data() + from, '&', cut - from)) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(amp) - doc.data());
        if (doc.substr(at, cut - at).find(';') == npos) {
            cut = at;
        }
    }
    for (int k = 0; k < 2 && cut > 0 && (doc[cut - 1] == ']' || doc[cut - 1] == '\r'); ++k) {
        --cut;
    }
    return cut;
}

PlainXml::Step PlainXml::feed(std::string_view piece, bool last) {
    if (finished_ || handed_over_) {
        return finished_ ? Step::finished : Step::handed_over;
    }
    // What is held back is either markup that begins with its only '<', or text with none;
    // so only the new bytes are searched, and a long token costs time linear in its length.
    if (started_ && !carry_.empty()) {
        // Only the piece's head, up to its first '<', joins what is held: everything before
        // that '<' is whole. The rest is read where it lies rather than copied after it.
        if (const void* lt = std::memchr(piece.data(), '<', piece.size())) {
            const auto first =
                static_cast<std::size_t>(static_cast<const char*>(lt) - piece.data());
            carry_.append(piece.substr(0, first + 1));
            const std::size_t end = carry_.size() - 1;
            scan(carry_, end, false);  // reads up to `end` unless it hands over or finishes
            if (handed_over_) {
                rest_.append(piece.substr(first + 1));
                carry_.clear();
                return Step::handed_over;
            }
            carry_.clear();
            if (finished_) {
                return Step::finished;
            }
            return feed(piece.substr(first), last);
        }
    }
    const std::size_t held = started_ ? carry_.size() : 0;
    std::string_view doc = piece;
    if (!carry_.empty()) {
        carry_.append(piece);
        doc = carry_;
    }
    std::size_t end = doc.size();
    if (!last) {
        if (!started_ && doc.size() < kDeclarationRoom) {
            if (carry_.empty()) {
                carry_.assign(piece);
            }
            return Step::more;
        }
        // Everything before the last '<' is whole: tags, and texts up to a tag.
        const void* lt = ::memrchr(doc.data() + held, '<', doc.size() - held);
        if (lt != nullptr) {
            end = static_cast<std::size_t>(static_cast<const char*>(lt) - doc.data());
        } else if (held > 0 && doc[0] == '<') {
            end = 0;  // a tag still open: nothing new is whole
        } else if (started_ && !tag_starts_.empty()) {
            end = text_end(doc);  // text of an open element, reported as it comes
        } else {
            end = 0;
        }
        if (end == 0 && held > 0) {
            return Step::more;  // nothing to read yet; the piece is held with the rest
        }
    }
    const std::size_t stop = scan(doc, end, last);
    if (handed_over_) {
        carry_.clear();
        return Step::handed_over;
    }
    if (finished_) {
        carry_.clear();
        return Step::finished;
    }
    if (doc.data() == carry_.data()) {
        carry_.erase(0, stop);
    } else {
        carry_.assign(doc.substr(stop));
    }
    return Step::more;
}

std::size_t PlainXml::scan(std::string_view doc, std::size_t end, bool last) {
    std::size_t i = 0;
    if (!started_) {
        started_ = true;
        if (doc.substr(0, 3) == "\xEF\xBB\xBF") {
            i = 3;
        }
        const bool declared = doc.substr(i, 5) == "<?xml";
        if ((declared && !declaration(doc, i)) ||
            (i < doc.size() && (doc[i] == '\0' || doc[i] == '\xFE' || doc[i] == '\xFF'))) {
            hand_over(doc, 0);  // not plainly UTF-8: expat reads the declaration itself
            return 0;
        }
        prolog_.assign(doc.substr(0, i));
        end = std::max(end, i);
    }
    while (i < end) {
        if (doc[i] != '<') {
            const void* lt = std::memchr(doc.data() + i, '<', end - i);
            const std::size_t j =
                lt != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lt) - doc.data())
                              : end;
            if (!text(doc, i, j)) {
                hand_over(doc, i);
                return i;
            }
            i = j;
            if (handler_.done) {
                finished_ = true;
                return i;
            }
            continue;
        }
        std::size_t next = npos;
        if (i + 1 < end && doc[i + 1] == '/') {
            next = tag_starts_.empty() ? npos : end_tag(doc, i, end);
        } else if (i + 1 < end && name_start(doc[i + 1]) && !(root_seen_ && tag_starts_.empty())) {
            next = start_tag(doc, i, end);
            root_seen_ = root_seen_ || next != npos;
        }
        if (next == npos) {
            hand_over(doc, i);  // markup that is not plain, or not well formed
            return i;
        }
        i = next;
        if (handler_.done) {
            finished_ = true;
            return i;
        }
    }
    if (last) {
        if (root_seen_ && tag_starts_.empty()) {
            finished_ = true;
        } else {
            hand_over(doc, end);  // cut short: expat says so
        }
    }
    return end;
}

bool PlainXml::declaration(std::string_view doc, std::size_t& at) {
    const std::size_t close = doc.find("?>", at);
    if (close == npos) {
        return false;
    }
    std::string_view d = doc.substr(at + 5, close - at - 5);
    // version, then optionally encoding and standalone, each after white space.
    static constexpr std::string_view kNames[] = {"version", "encoding", "standalone"};
    std::size_t next_name = 0;
    while (!d.empty()) {
        std::size_t k = 0;
        while (k < d.size() && is_space(d[k])) {
            ++k;
        }
        if (k == d.size()) {
            break;
        }
        if (k == 0) {
            return false;
        }
        d.remove_prefix(k);
        std::size_t which = next_name;
        while (which < 3 && !d.starts_with(kNames[which])) {
            ++which;
        }
        if (which == 3 || (next_name == 0 && which != 0)) {
            return false;
        }
        d.remove_prefix(kNames[which].size());
        next_name = which + 1;
        k = 0;
        while (k < d.size() && is_space(d[k])) {
            ++k;
        }
        if (k == d.size() || d[k] != '=') {
            return false;
        }
        ++k;
        while (k < d.size() && is_space(d[k])) {
            ++k;
        }
        if (k == d.size() || (d[k] != '"' && d[k] != '\'')) {
            return false;
        }
        const std::size_t value_end = d.find(d[k], k + 1);
        if (value_end == npos) {
            return false;
        }
        std::string value(d.substr(k + 1, value_end - k - 1));
        for (char& c : value) {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const bool good = which == 0   ? value == "1.0"
                          : which == 1 ? value == "utf-8"
                                       : value == "yes" || value == "no";
        if (!good || (which == 2 && d.substr(k + 1, value_end - k - 1) != value)) {
            return false;
        }
        d.remove_prefix(value_end + 1);
    }
    if (next_name == 0) {
        return false;
    }
    at = close + 2;
    return true;
}

bool PlainXml::text(std::string_view doc, std::size_t at, std::size_t end) {
    const std::string_view run = doc.substr(at, end - at);
    if (tag_starts_.empty()) {
        // Outside the root only white space is plain; it is not reported.
        if (run.find_first_not_of(" \t\r\n") != npos) {
            return false;
        }
        if (!root_seen_) {
            prolog_.append(run);
        }
        return true;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(run.data());
    const std::size_t n = run.size();
    // Checked and decoded in one pass: from the first reference or CR on, the text goes
    // into a buffer of the run's size (a decoded text is never longer), plain stretches
    // copied whole.
    Cursor out{nullptr};
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // Most text is CJK or ASCII: three-byte characters with no boundary to watch
        // (leads E1-EC and EE) and printable ASCII take the short way.
        if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE) && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
            (p[i + 2] & 0xC0) == 0x80) {
            i += 3;
            continue;
        }
        if (c >= 0x20 && c < 0x80 && c != '&' && c != ']') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t len = utf8_char(run, i);
            if (len == 0) {
                return false;
            }
            i += len;
            continue;
        }
        if (c == '&' || c == '\r') {
            if (out.at == nullptr) {
                text_.resize(n);
                out.at = text_.data();
            }
            std::memcpy(out.at, p + plain_from, i - plain_from);
            out.at += i - plain_from;
            if (c == '&') {
                // A run of references decodes without returning to the scan between them.
                i = decimal_references(p, i, n, out.at);
                if (i < n && p[i] == '&') {
                    i = reference(run, i, out);
                    if (i == npos) {
                        return false;
                    }
                }
            } else {
                out.push_back('\n');  // line ends read as LF, CR LF as one
                i += i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
            }
            plain_from = i;
            continue;
        }
        if (c == ']') {
            if (run.substr(i, 3) == "]]>") {
                return false;
            }
        } else if (c != '\n' && c != '\t') {
            return false;
        }
        ++i;
    }
    if (out.at == nullptr) {
        handler_.text(run);
        return true;
    }
    std::memcpy(out.at, p + plain_from, n - plain_from);
    out.at += n - plain_from;
    text_.resize(static_cast<std::size_t>(out.at - text_.data()));
    handler_.text(text_);
    return true;
}

bool PlainXml::attribute_value(std::string_view raw, std::string& out) {
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_char(raw, i);
            if (n == 0) {
                return false;
            }
            out.append(raw.substr(i, n));
            i += n;
        } else if (c == '&') {
            i = reference(raw, i, out);
            if (i == npos) {
                return false;
            }
        } else if (c == '<') {
            return false;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            out.push_back(' ');  // white space written out reads as a space, CR LF as one
            i += c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
        } else if (c < 0x20) {
            return false;
        } else {
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    return true;
}

const std::string* PlainXml::uri_of(std::string_view prefix) const {
    const auto it = in_scope_.find(prefix);
    return it != in_scope_.end() ? &bindings_[it->second].uri : nullptr;
}

void PlainXml::bind(std::string_view prefix, std::string_view uri) {
    Binding b{std::string(prefix), std::string(uri), npos};
    const auto it = in_scope_.find(prefix);
    if (it != in_scope_.end()) {
        b.shadows = it->second;
    }
    bindings_.push_back(std::move(b));
    if (it != in_scope_.end()) {
        it->second = bindings_.size() - 1;
    } else {
        in_scope_.emplace(std::string(prefix), bindings_.size() - 1);
    }
}

void PlainXml::pop_bindings(std::size_t keep) {
    while (bindings_.size() > keep) {
        const Binding& b = bindings_.back();
        const auto it = in_scope_.find(std::string_view(b.prefix));
        if (b.shadows != npos) {
            it->second = b.shadows;
        } else {
            in_scope_.erase(it);
        }
        bindings_.pop_back();
    }
}

bool PlainXml::new_name(std::string_view name, NameSet& seen) {
    if (seen.names.size() < kFewNames) {
        for (const std::string_view other : seen.names) {
            if (other == name) {
                return false;
            }
        }
        seen.names.push_back(name);
        return true;
    }
    const auto place = [&](std::string_view n) {
        const std::size_t mask = seen.slots.size() - 1;
        std::size_t at = std::hash<std::string_view>{}(n)&mask;
        while (seen.slots[at] != 0 && seen.names[seen.slots[at] - 1] != n) {
            at = (at + 1) & mask;
        }
        return at;
    };
    if (seen.names.size() * 2 >= seen.slots.size()) {
        // Grown to keep the table at most half full, every name placed anew.
        seen.slots.assign(std::max<std::size_t>(64, seen.slots.size() * 2), 0);
        for (std::size_t k = 0; k < seen.names.size(); ++k) {
            seen.slots[place(seen.names[k])] = static_cast<std::uint32_t>(k + 1);
        }
    }
    const std::size_t at = place(name);
    if (seen.slots[at] != 0) {
        return false;
    }
    seen.names.push_back(name);
    seen.slots[at] = static_cast<std::uint32_t>(seen.names.size());
    return true;
}

std::size_t PlainXml::start_tag(std::string_view doc, std::size_t at, std::size_t end) {
    std::size_t colon = npos;
    const std::size_t name_end = qname(doc, at + 1, end, colon);
    if (name_end == npos) {
        return npos;
    }
    attributes_.clear();
    values_.clear();
    raw_seen_.clear();
    std::size_t i = name_end;
    bool empty = false;
    for (;;) {
        const std::size_t before = i;
        while (i < end && is_space(doc[i])) {
            ++i;
        }
        if (i >= end) {
            return npos;
        }
        if (doc[i] == '>' || doc[i] == '/') {
            if (doc[i] == '/' && (i + 1 >= end || doc[i + 1] != '>')) {
                return npos;
            }
            empty = doc[i] == '/';
            i += empty ? 2 : 1;
            break;
        }
        std::size_t attribute_colon = npos;
        const std::size_t attribute_end = qname(doc, i, end, attribute_colon);
        if (i == before || attribute_end == npos) {
            return npos;  // attributes are set apart by white space
        }
        Attribute a{};
        a.raw_name = doc.substr(i, attribute_end - i);
        if (attribute_colon != npos) {
            a.prefix = doc.substr(i, attribute_colon - i);
            a.local = doc.substr(attribute_colon + 1, attribute_end - attribute_colon - 1);
        } else {
            a.local = a.raw_name;
        }
        i = attribute_end;
        while (i < end && is_space(doc[i])) {
            ++i;
        }
        if (i >= end || doc[i] != '=') {
            return npos;
        }
        ++i;
        while (i < end && is_space(doc[i])) {
            ++i;
        }
        if (i >= end || (doc[i] != '"' && doc[i] != '\'')) {
            return npos;
        }
        const void* close = std::memchr(doc.data() + i + 1, doc[i], end - i - 1);
        if (close == nullptr) {
            return npos;
        }
        const auto value_end =
            static_cast<std::size_t>(static_cast<const char*>(close) - doc.data());
        // A name given twice is caught among the expanded names below, but a namespace
        // declaration has none: declarations are checked by their names as written.
        if ((a.raw_name == "xmlns" || a.prefix == "xmlns") && !new_name(a.raw_name, raw_seen_)) {
            return npos;
        }
        a.value_at = values_.size();
        if (!attribute_value(doc.substr(i + 1, value_end - i - 1), values_)) {
            return npos;
        }
        values_.push_back('\0');
        attributes_.push_back(a);
        i = value_end + 1;
    }

    // Namespace declarations first: they hold for the element that makes them.
    const std::size_t bindings_before = bindings_.size();
    const auto undo = [&] {
        pop_bindings(bindings_before);
        return npos;
    };
    for (const Attribute& a : attributes_) {
        const bool default_ns = a.prefix.empty() && a.local == "xmlns";
        if (!default_ns && a.prefix != "xmlns") {
            continue;
        }
        const std::string_view uri(values_.data() + a.value_at);
        if (uri == kXmlNamespace || uri == kXmlnsNamespace ||
            (!default_ns && (uri.empty() || a.local == "xml" || a.local == "xmlns"))) {
            return undo();
        }
        bind(default_ns ? std::string_view() : a.local, uri);
    }
    const std::string_view prefix =
        colon != npos ? doc.substr(at + 1, colon - at - 1) : std::string_view();
    if (!prefix.empty() && (prefix == "xml" || prefix == "xmlns" || uri_of(prefix) == nullptr)) {
        return undo();
    }
    const std::string_view local = colon != npos ? doc.substr(colon + 1, name_end - colon - 1)
                                                 : doc.substr(at + 1, name_end - at - 1);

    // Attributes as expat gives them: "namespace\x01local" when prefixed, "local" otherwise.
    names_.clear();
    std::vector<std::size_t>& name_at = name_offsets_;
    name_at.clear();
    for (const Attribute& a : attributes_) {
        if ((a.prefix.empty() && a.local == "xmlns") || a.prefix == "xmlns") {
            name_at.push_back(npos);
            continue;
        }
        name_at.push_back(names_.size());
        if (!a.prefix.empty()) {
            const std::string* uri = a.prefix == "xml" ? nullptr : uri_of(a.prefix);
            if (a.prefix != "xml" && uri == nullptr) {
                return undo();
            }
            names_ += a.prefix == "xml" ? kXmlNamespace : std::string_view(*uri);
            names_.push_back('\x01');
        }
        names_ += a.local;
        names_.push_back('\0');
    }
    pointers_.clear();
    expanded_seen_.clear();
    for (std::size_t k = 0; k < attributes_.size(); ++k) {
        if (name_at[k] == npos) {
            continue;
        }
        const char* name = names_.data() + name_at[k];
        // The same namespace and name twice, under two prefixes, is not well formed.
        if (!new_name(name, expanded_seen_)) {
            return undo();
        }
        pointers_.push_back(name);
        pointers_.push_back(values_.data() + attributes_[k].value_at);
    }
    pointers_.push_back(nullptr);

    handler_.start(local, pointers_.data());
    if (empty) {
        handler_.end(local);  // expat reports it even when the start ended the parse
        pop_bindings(bindings_before);
    } else {
        tag_starts_.push_back(open_tags_.size());
        open_tags_.append(doc.substr(at, i - at));
        bindings_made_.push_back(static_cast<int>(bindings_.size() - bindings_before));
    }
    return i;
}

std::size_t PlainXml::end_tag(std::string_view doc, std::size_t at, std::size_t end) {
    std::size_t colon = npos;
    const std::size_t name_end = qname(doc, at + 2, end, colon);
    if (name_end == npos) {
        return npos;
    }
    std::size_t i = name_end;
    while (i < end && is_space(doc[i])) {
        ++i;
    }
    if (i >= end || doc[i] != '>') {
        return npos;
    }
    // It must close the open element by the name as written there.
    const std::string_view name = doc.substr(at + 2, name_end - at - 2);
    const std::string_view open = std::string_view(open_tags_).substr(tag_starts_.back());
    if (open.size() < name.size() + 2 || open.substr(1, name.size()) != name ||
        !(is_space(open[name.size() + 1]) || open[name.size() + 1] == '>' ||
          open[name.size() + 1] == '/')) {
        return npos;
    }
    const std::string_view local =
        colon != npos ? doc.substr(colon + 1, name_end - colon - 1) : name;
    handler_.end(local);
    open_tags_.resize(tag_starts_.back());
    tag_starts_.pop_back();
    pop_bindings(bindings_.size() - static_cast<std::size_t>(bindings_made_.back()));
    bindings_made_.pop_back();
    return i + 1;
}

void PlainXml::hand_over(std::string_view doc, std::size_t at) {
    handed_over_ = true;
    // Once the root has closed, a stand-in root lets expat judge what follows it.
    frame_ = root_seen_ && tag_starts_.empty() ? std::string("<_/>") : open_tags_;
    // Before the root, expat reads from the very start, as what may come first (a
    // declaration) depends on what came before.
    rest_ = root_seen_ ? std::string() : std::move(prolog_);
    rest_.append(doc.substr(at));
}

}  // namespace pushdesk::zip
