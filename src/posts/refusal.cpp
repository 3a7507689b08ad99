/*
 * Turns a refusal kind and its detail into one message line, and records a refusal into a caller's
 * optional slot.
 */
#include "posts/refusal.h"

namespace pushdesk {

std::string Refusal::message() const {
    const char* head = "";
    switch (kind) {
        case Kind::none:
            return {};
        case Kind::unreadable:
            head = "cannot read the file";
            break;
        case Kind::not_workbook:
            head = "not a workbook";
            break;
        case Kind::encrypted:
            head = "encrypted (protected by a password)";
            break;
        case Kind::damaged:
            head = "damaged";
            break;
        case Kind::limit:
            head = "past an import limit";
            break;
    }
    // Without a detail, the head stands alone.
    return detail.empty() ? std::string(head) : std::string(head) + ": " + detail;
}

void refuse(Refusal* why, Refusal::Kind kind, std::string_view detail) {
    // Writes only to a non-null Refusal that tests false, so later calls leave an earlier refusal
    // in place.
    if (why != nullptr && !*why) {
        why->kind = kind;
        why->detail.assign(detail);
    }
}

}  // namespace pushdesk
