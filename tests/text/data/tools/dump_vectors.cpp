// Prints the converter's outputs for every vector row: mb rows "IN OUT", wc rows
// "IN OUT_flags0 OUT_composed". Build: g++ -std=c++20 -Isrc dump_vectors.cpp
// build/default/src/text/libpushdesk_text.a -licuuc; run with the data folder as argument.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "text/codepage.h"
using namespace pushdesk;
// Writes each byte as two uppercase hex digits; the four-char buffer holds the two digits and the
// terminator.
static std::string hx(std::string_view b) {
    std::string o;
    char buf[4];
    for (char c : b) {
        snprintf(buf, 4, "%02X", (unsigned char)c);
        o += buf;
    }
    return o;
}
// Writes each UTF-16 unit as four uppercase hex digits, so a decoded row prints in the same form
// its input units use.
static std::string hx16(std::u16string_view b) {
    std::string o;
    char buf[8];
    for (char16_t c : b) {
        snprintf(buf, 8, "%04X", (unsigned)c);
        o += buf;
    }
    return o;
}
int main(int, char** argv) {
    std::ifstream mb(std::string(argv[1]) + "/mb936.txt");
    std::string line;
    // Only the first field of each non-blank, non-'#' row is read; the recorded outputs after it
    // are ignored.
    while (std::getline(mb, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string in;
        f >> in;
        std::string b;
        // Two hex digits per byte; a trailing odd digit is dropped, so "D6D0" gives bytes D6 D0.
        for (size_t i = 0; i + 1 < in.size(); i += 2)
            b.push_back((char)std::stoi(in.substr(i, 2), nullptr, 16));
        printf("mb %s %s\n", in.c_str(), hx16(cp936_to_utf16(b)).c_str());
    }
    std::ifstream wc(std::string(argv[1]) + "/wc936.txt");
    while (std::getline(wc, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string in;
        f >> in;
        std::u16string u;
        // Four hex digits per unit; a trailing group shorter than four is ignored.
        for (size_t i = 0; i + 3 < in.size(); i += 4)
            u.push_back((char16_t)std::stoi(in.substr(i, 4), nullptr, 16));
        // Plain conversion first, then the composed one, matching the column order of wc rows.
        printf("wc %s %s %s\n", in.c_str(), hx(utf16_to_cp936(u)).c_str(),
               hx(utf16_to_cp936_composed(u)).c_str());
    }
}
