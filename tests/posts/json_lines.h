// A small JSON reader for the corpus reference (one object per line); enough for its
// objects, arrays, strings with \u escapes, numbers, booleans and null.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace posts_test {

// Holds one parsed JSON value; only the member that matches `type` is meaningful, and the others
// keep their defaults. Objects use std::map, so a repeated key keeps its first value because
// emplace does not overwrite.
struct Json {
    enum class Type { null, boolean, number, string, array, object } type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8
    std::vector<Json> array;
    std::map<std::string, Json> object;

    // Returns a pointer into `object` that is valid while this value is alive and unchanged. On a
    // value that is not an object the map is empty, so every lookup gives nullptr.
    const Json* find(const std::string& key) const {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &it->second;
    }
    // The throwing form, for keys the reference must have; the message names the key.
    const Json& at(const std::string& key) const {
        const Json* j = find(key);
        if (j == nullptr) {
            throw std::runtime_error("missing key " + key);
        }
        return *j;
    }
};

class JsonParser {
  public:
    explicit JsonParser(std::string_view text) : s_(text) {}

    // Parses one whole value and accepts only whitespace after it, so a line holding two values
    // fails.
    Json parse() {
        Json j = value();
        space();
        if (pos_ != s_.size()) {
            fail("trailing characters");
        }
        return j;
    }

  private:
    // Every error throws std::runtime_error carrying the byte offset where parsing stood.
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("json: ") + what + " at " + std::to_string(pos_));
    }
    void space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) {
            ++pos_;
        }
    }
    // Skips whitespace before looking, so callers never see leading spaces. Reaching the end here
    // is always an error, because a value or delimiter was still required.
    char peek() {
        space();
        if (pos_ >= s_.size()) {
            fail("unexpected end");
        }
        return s_[pos_];
    }
    void expect(char c) {
        if (peek() != c) {
            fail("unexpected character");
        }
        ++pos_;
    }
    // Compares bytes exactly at the current position without skipping whitespace; value() has
    // already skipped it through peek().
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    Json value() {
        Json j;
        const char c = peek();
        // Keys are read by string_body, which demands a quote, so a comma directly before '}'
        // fails as an unexpected character.
        if (c == '{') {
            j.type = Json::Type::object;
            ++pos_;
            if (peek() == '}') {
                ++pos_;
                return j;
            }
            for (;;) {
                std::string key = string_body();
                expect(':');
                j.object.emplace(std::move(key), value());
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect('}');
                return j;
            }
        }
        if (c == '[') {
            j.type = Json::Type::array;
            ++pos_;
            if (peek() == ']') {
                ++pos_;
                return j;
            }
            for (;;) {
                j.array.push_back(value());
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect(']');
                return j;
            }
        }
        if (c == '"') {
            j.type = Json::Type::string;
            j.string = string_body();
            return j;
        }
        if (literal("true")) {
            j.type = Json::Type::boolean;
            j.boolean = true;
            return j;
        }
        if (literal("false")) {
            j.type = Json::Type::boolean;
            return j;
        }
        if (literal("null")) {
            return j;
        }
        // A number is the longest run of sign, digit, point and exponent characters, converted by
        // std::stod. If the run is empty, none of the value forms matched.
        const std::size_t start = pos_;
        while (pos_ < s_.size() &&
               std::string_view("+-0123456789.eE").find(s_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        if (start == pos_) {
            fail("bad value");
        }
        j.type = Json::Type::number;
        j.number = std::stod(std::string(s_.substr(start, pos_ - start)));
        return j;
    }

    // Reads exactly the next four characters as hexadecimal; for example, "4e2d" gives 0x4E2D.
    unsigned hex4() {
        if (pos_ + 4 > s_.size()) {
            fail("short escape");
        }
        const unsigned v =
            static_cast<unsigned>(std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16));
        pos_ += 4;
        return v;
    }

    // Encodes a code point in one to four bytes chosen by its range. For example, 0x20AC falls
    // below 0x10000 and becomes the three bytes E2 82 AC. An unpaired surrogate is encoded as
    // three bytes like any other value below 0x10000.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string string_body() {
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) {
                fail("unterminated string");
            }
            // Bytes other than the quote and backslash are copied as they are, so UTF-8 already in
            // the line passes through untouched.
            const char c = s_[pos_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) {
                fail("short escape");
            }
            const char e = s_[pos_++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
                        const std::size_t save = pos_;
                        pos_ += 2;
                        const unsigned low = hex4();
                        if (low >= 0xDC00 && low < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            pos_ = save;
                        }
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    out += e;
                    break;
            }
        }
    }

    // A view rather than a copy, so the text given to the constructor must outlive the parser.
    std::string_view s_;
    std::size_t pos_ = 0;
};

// A corpus reference: one object per line, each naming its file first ({"file": "…", …}).
// Tests are registered from the corpus folder's listing, which costs nothing, and a test
// parses only the line of its own file: a process that runs one test (as CTest runs them)
// no longer parses megabytes of reference at start-up.
class Reference {
  public:
    // Nothing is read from `path` until of() or files() is first called.
    explicit Reference(std::string path) : path_(std::move(path)) {}

    // The object for `file`, parsed on first use and kept; nullptr when no line names it.
    const Json* of(const std::string& file) {
        // Parsed objects are cached by file name. std::map nodes do not move, so pointers already
        // returned survive later insertions.
        if (const auto done = parsed_.find(file); done != parsed_.end()) {
            return &done->second;
        }
        const auto& lines = raw();
        const auto line = lines.find(file);
        if (line == lines.end()) {
            return nullptr;
        }
        return &parsed_.emplace(file, JsonParser(line->second).parse()).first->second;
    }

    // Every file the reference names, in its order.
    const std::vector<std::string>& files() {
        // Only called for its side effect of filling order_; its return value is not needed here.
        raw();
        return order_;
    }

  private:
    // The lines by file name, read once; only the name at the start of a line is looked at.
    const std::unordered_map<std::string, std::string>& raw() {
        if (read_) {
            return lines_;
        }
        read_ = true;
        std::ifstream in(path_);
        if (!in) {
            throw std::runtime_error("cannot read " + path_);
        }
        // Only lines that begin with exactly this text are accepted, so "file" must be the first
        // key and be followed by one space after the colon. For example, {"file": "a.xlsx", ...}
        // is stored under a.xlsx, the text up to the next quote.
        constexpr std::string_view kStart = "{\"file\": \"";
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) {
                continue;
            }
            const auto end = line.find('"', kStart.size());
            if (!line.starts_with(kStart) || end == std::string::npos) {
                throw std::runtime_error(path_ + ": a line that does not start with its file");
            }
            std::string file = line.substr(kStart.size(), end - kStart.size());
            order_.push_back(file);
            // A repeated file name keeps its first line in lines_ but is listed twice in order_.
            lines_.emplace(std::move(file), std::move(line));
        }
        return lines_;
    }

    std::string path_;
    bool read_ = false;
    std::vector<std::string> order_;
    std::unordered_map<std::string, std::string> lines_;
    // Node-based, so pointers returned by of() stay valid as more files are parsed.
    std::map<std::string, Json> parsed_;
};

// The names of the regular files in `dir` that end with one of `endings`, sorted: what
// the corpus tests are registered from.
inline std::vector<std::string> files_in(const std::string& dir,
                                         const std::vector<std::string_view>& endings) {
    std::vector<std::string> out;
    // directory_iterator yields entries in no fixed order, hence the sort below. It throws if
    // `dir` cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool wanted = std::any_of(endings.begin(), endings.end(),
                                        [&](std::string_view e) { return name.ends_with(e); });
        // Directories and other non-regular entries are dropped even when their names match an
        // ending.
        if (entry.is_regular_file() && wanted) {
            out.push_back(name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A test name from a file name: what is not a letter or digit becomes "_".
inline std::string test_name_of(std::string name) {
    for (char& ch : name) {
        // Tests ASCII ranges directly, so the result does not depend on the locale and bytes of
        // UTF-8 names become '_'. For example, "a-b.xlsx" becomes "a_b_xlsx".
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) {
            ch = '_';
        }
    }
    return name;
}

}  // namespace posts_test
