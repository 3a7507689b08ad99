// Why a workbook was not read. The command line prints it; the window stays quiet and
// shows an empty list, as it always has.
#pragma once

#include <string>
#include <string_view>

namespace pushdesk {

struct Refusal {
    enum class Kind { none, unreadable, not_workbook, encrypted, damaged, limit };
    Kind kind = Kind::none;
    std::string detail;  // UTF-8: which part, which limit, or the system's message

    explicit operator bool() const { return kind != Kind::none; }
    // One line for a person, e.g. "damaged: part xl/sharedStrings.xml is missing".
    std::string message() const;
};

// Records the reason unless one is recorded already: the first cause found is the one
// worth telling, later ones are its consequences. `why` may be null.
void refuse(Refusal* why, Refusal::Kind kind, std::string_view detail);

}  // namespace pushdesk
