// A place in a store of texts: many texts kept end to end in one string, so that a sheet
// of many thousand cells costs one block instead of a string per cell.
#pragma once

#include <cstdint>

namespace pushdesk {

struct TextRef {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

}  // namespace pushdesk
