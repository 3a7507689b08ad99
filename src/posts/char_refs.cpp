#include "posts/char_refs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/utf8.h"

namespace pushdesk::zip {

namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

// Writes into room made beforehand: folded text is never longer than its input.
struct CharRefFolder::Cursor {
    char* p;
    void push_back(char c) { *p++ = c; }
    void append(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
};

namespace {

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hex && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (hex && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The characters XML 1.0 allows, from U+0080 on (the ones worth folding).
bool foldable(std::uint32_t c) {
    return c >= 0x80 &&
           (c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

// Folding is only sound for UTF-8: no BOM of another encoding, and an XML declaration,
// if any, that names UTF-8 or nothing. Anything unclear turns it off.
void CharRefFolder::decide(std::string_view head) {
    decided_ = true;
    if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        head.remove_prefix(3);
    }
    if (!head.empty() && (head[0] == '\0' || head[0] == '\xFE' || head[0] == '\xFF')) {
        enabled_ = false;
        return;
    }
    if (head.substr(0, 5) != "<?xml") {
        return;
    }
    const auto end = head.find("?>");
    if (end == npos) {
        enabled_ = false;
        return;
    }
    const std::string declaration = lower(head.substr(0, end));
    const auto at = declaration.find("encoding");
    if (at == npos) {
        return;
    }
    const auto quote = declaration.find_first_of("\"'", at);
    const auto close = quote == npos ? npos : declaration.find(declaration[quote], quote + 1);
    if (close == npos) {
        enabled_ = false;
        return;
    }
    const std::string name = declaration.substr(quote + 1, close - quote - 1);
    enabled_ = name == "utf-8" || name == "utf8";
}

std::size_t CharRefFolder::reference(std::string_view w, std::size_t at, bool last, Cursor& out) {
    const std::size_t n = w.size();
    std::size_t k = at + 1;
    if (k < n && w[k] == '#') {
        ++k;
        const bool hex = k < n && w[k] == 'x';
        if (hex) {
            ++k;
        }
        std::uint32_t value = 0;
        std::size_t digits = 0;
        while (k < n && digits < 8) {
            const int d = digit_value(w[k], hex);
            if (d < 0) {
                break;
            }
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            ++digits;
            ++k;
        }
        if (k == n && !last) {
            held_ = std::string(w.substr(at));  // at most "&#x" and eight digits
            return npos;
        }
        if (k < n && w[k] == ';' && digits > 0 && foldable(value)) {
            put_utf8(out, static_cast<char32_t>(value));
            return k + 1;
        }
    } else if (k == n && !last) {
        held_ = std::string(w.substr(at));
        return npos;
    }
    out.push_back('&');
    return at + 1;
}

void CharRefFolder::fold(std::string_view in, bool last, std::string& out) {
    std::string_view w = in;
    if (!held_.empty()) {
        work_.assign(held_);
        work_.append(in);
        held_.clear();
        w = work_;
    }
    if (!decided_) {
        if (w.size() < 256 && !last) {
            held_.assign(w);  // the declaration may not be whole yet
            return;
        }
        decide(w.substr(0, 256));
    }
    if (!enabled_) {
        out.append(w);
        return;
    }
    const std::size_t base = out.size();
    out.resize(base + w.size());
    Cursor o{out.data() + base};
    // Gives the string back its true length however the fold returns.
    struct Trim {
        std::string& text;
        const Cursor& cursor;
        ~Trim() { text.resize(static_cast<std::size_t>(cursor.p - text.data())); }
    } trim{out, o};
    const std::size_t n = w.size();
    std::size_t i = 0;
    std::size_t next_amp = npos;
    std::size_t next_lt = npos;
    // The quiet parts of a document, where nothing is folded: the marker that opens each
    // (longest first, so "<!--" wins over "<!") and the one that ends it.
    struct Quiet {
        std::string_view open;
        State state;
        std::string_view close;
    };
    static constexpr Quiet kQuiet[] = {{"<![CDATA[", State::cdata, "]]>"},
                                       {"<!--", State::comment, "-->"},
                                       {"<?", State::pi, "?>"},
                                       {"<!", State::decl, ">"}};
    const auto quiet_close = [](State state) {
        for (const Quiet& quiet : kQuiet) {
            if (quiet.state == state) {
                return quiet.close;
            }
        }
        return std::string_view(">");
    };
    // Holds back the bytes from `from` on, unless this is the last call.
    const auto hold = [&](std::size_t from) {
        if (last) {
            return false;
        }
        held_ = std::string(w.substr(from));  // w may lie in work_, never in held_
        return true;
    };
    // The quiet states end at a marker; the bytes that may start it are held back.
    const auto skip_to = [&](std::string_view marker) {
        const auto found = w.find(marker, i);
        if (found != npos) {
            o.append(w.substr(i, found + marker.size() - i));
            i = found + marker.size();
            state_ = State::content;
            return true;
        }
        const std::size_t keep = std::min(n - i, marker.size() - 1);
        o.append(w.substr(i, n - i - keep));
        i = n - keep;
        if (!hold(i)) {
            o.append(w.substr(i));
        }
        i = n;
        return false;
    };
    // The '&' at i; false when the rest is held back for the next call.
    const auto take_reference = [&] {
        i = reference(w, i, last, o);
        return i != npos;
    };
    while (i < n) {
        switch (state_) {
            case State::content: {
                // References packed one after another need no search at all.
                if (w[i] == '&') {
                    if (!take_reference()) {
                        return;
                    }
                    break;
                }
                // The next '&' and '<' are found with memchr and remembered, so text runs
                // cost a vectorised scan and no byte is looked at twice.
                if (next_amp == npos || next_amp < i) {
                    const void* at = std::memchr(w.data() + i, '&', n - i);
                    next_amp = at != nullptr ? static_cast<const char*>(at) - w.data() : n;
                }
                if (next_lt == npos || next_lt < i) {
                    const void* at = std::memchr(w.data() + i, '<', n - i);
                    next_lt = at != nullptr ? static_cast<const char*>(at) - w.data() : n;
                }
                const std::size_t j = std::min(next_amp, next_lt);
                o.append(w.substr(i, j - i));
                i = j;
                if (i == n) {
                    break;
                }
                if (w[i] == '&') {
                    if (!take_reference()) {
                        return;
                    }
                    break;
                }
                const std::string_view rest = w.substr(i);
                if (rest.size() < kQuiet[0].open.size() && hold(i)) {
                    return;  // "<![CDATA[" may still be cut short
                }
                // The first marker that matches; a plain '<' opens a tag.
                for (const Quiet& quiet : kQuiet) {
                    if (rest.starts_with(quiet.open)) {
                        o.append(quiet.open);
                        i += quiet.open.size();
                        state_ = quiet.state;
                        break;
                    }
                }
                if (state_ == State::content) {
                    o.push_back('<');
                    ++i;
                    state_ = State::tag;
                }
                break;
            }
            case State::tag: {
                std::size_t j = i;
                while (j < n && w[j] != '"' && w[j] != '\'' && w[j] != '>') {
                    ++j;
                }
                o.append(w.substr(i, j - i));
                i = j;
                if (i < n) {
                    state_ = w[i] == '"'    ? State::attr_double
                             : w[i] == '\'' ? State::attr_single
                                            : State::content;
                    o.push_back(w[i]);
                    ++i;
                }
                break;
            }
            case State::attr_double:
            case State::attr_single: {
                const char quote = state_ == State::attr_double ? '"' : '\'';
                std::size_t j = i;
                while (j < n && w[j] != quote && w[j] != '&') {
                    ++j;
                }
                o.append(w.substr(i, j - i));
                i = j;
                if (i == n) {
                    break;
                }
                if (w[i] == '&') {
                    if (!take_reference()) {
                        return;
                    }
                    break;
                }
                o.push_back(quote);
                ++i;
                state_ = State::tag;
                break;
            }
            case State::cdata:
            case State::comment:
            case State::pi:
            case State::decl:
                if (!skip_to(quiet_close(state_))) {
                    return;
                }
                break;
        }
    }
}

}  // namespace pushdesk::zip
