/*
 * Merges two "; "-separated cookie texts by name. Entries of `new_cookies` come first and keep
 * their order. Each earlier entry is appended only when no entry with its name is already in the
 * list. Entries ending in "=deleted" are then dropped, and exact repeats are removed.
 */
#include "http/cookies.h"

#include <string_view>
#include <vector>

#include "text/text_rules.h"

namespace pushdesk {

namespace {

std::string entry_name(std::string_view entry) {
    // find_text gives a 1-based position, or 0 when absent; "a=1" gives 2, so the name is "a". An
    // entry without "=" is named by the whole entry.
    const std::size_t eq = find_text(entry, "=");
    return trim_spaces(eq ? entry.substr(0, eq - 1) : entry);
}

bool is_deleted(std::string_view entry) {
    constexpr std::string_view mark = "=deleted";
    return entry.size() >= mark.size() && entry.substr(entry.size() - mark.size()) == mark;
}

}  // namespace

std::string merge_cookies(std::string& cookies, std::string& new_cookies) {
    // Spaces are removed before splitting, so "; " can only be a separator when the text is split
    // again below.
    cookies = remove_all_spaces(cookies);
    new_cookies = remove_all_spaces(new_cookies);

    std::vector<std::string> merged = split_text(new_cookies, ";");
    std::vector<std::string> names;
    names.reserve(merged.size());
    for (const auto& entry : merged) names.push_back(entry_name(entry));
    // New entries are never deduplicated by name among themselves: "a=1;a=2" keeps both. Only
    // earlier entries are checked by name.
    for (const auto& old_entry : split_text(cookies, ";")) {
        const std::string name = entry_name(old_entry);
        bool present = false;
        for (const auto& n : names) {
            if (n == name) {
                present = true;
                break;
            }
        }
        if (!present) {
            merged.push_back(old_entry);
            names.push_back(name);
        }
    }

    std::string joined;
    for (const auto& entry : merged) {
        if (is_deleted(entry)) continue;
        joined += entry;
        joined += "; ";
    }
    if (!joined.empty()) joined.resize(joined.size() - 2);

    std::vector<std::string> kept;
    // Drops only exact repeats of name and value, e.g. "a=1;a=1" becomes "a=1".
    for (auto& entry : split_text(joined, "; ")) {
        bool seen = false;
        for (const auto& k : kept) {
            if (k == entry) {
                seen = true;
                break;
            }
        }
        if (!seen) kept.push_back(std::move(entry));
    }
    std::string result;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) result += "; ";
        result += kept[i];
    }
    cookies = result;
    return result;
}

}  // namespace pushdesk
