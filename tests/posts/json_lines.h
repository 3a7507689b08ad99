// A small JSON reader for the corpus reference (one object per line); enough for its
// objects, arrays, strings with \u escapes, numbers, booleans and null.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace posts_test {

struct Json {
    enum class Type { null, boolean, number, string, array, object } type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8
    std::vector<Json> array;
    std::map<std::string, Json> object;

    const Json* find(const std::string& key) const {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &it->second;
    }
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

    Json parse() {
        Json j = value();
        space();
        if (pos_ != s_.size()) {
            fail("trailing characters");
        }
        return j;
    }

  private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("json: ") + what + " at " + std::to_string(pos_));
    }
    void space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) {
            ++pos_;
        }
    }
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

    unsigned hex4() {
        if (pos_ + 4 > s_.size()) {
            fail("short escape");
        }
        const unsigned v =
            static_cast<unsigned>(std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16));
        pos_ += 4;
        return v;
    }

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

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace posts_test
