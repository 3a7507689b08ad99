// What an import may keep, whatever a file claims. A workbook of posts comes nowhere near
// these; a file that would pass one is refused with the limit's name instead of taking the
// machine's memory. Text is counted in code page 936 bytes as the list keeps it.
#pragma once

#include <cstdint>
#include <limits>

namespace pushdesk {

struct ImportLimits {
    // Bytes of text the import keeps in its store (a shared string once).
    std::uint64_t stored_text = std::numeric_limits<std::uint64_t>::max();
    // Bytes of text over all kept cells, a text shared by many cells counted in each: the
    // size of what a listing of the sheet prints.
    std::uint64_t cell_text = std::numeric_limits<std::uint64_t>::max();
    // Bytes of one cell's text while a reader builds it (repeated spaces expanded).
    std::uint64_t one_cell = std::numeric_limits<std::uint64_t>::max();

    // The limits for a file of this many bytes: a fixed allowance plus a small multiple
    // of the file, so that a large honest file is never refused while a small file that
    // expands to gigabytes is.
    static ImportLimits for_file(std::uint64_t file_size);
    static ImportLimits none() { return {}; }
};

inline constexpr std::uint64_t kStoredTextAllowance = 256ULL << 20;
inline constexpr std::uint64_t kCellTextAllowance = 512ULL << 20;
inline constexpr std::uint64_t kOneCellLimit = 32ULL << 20;

inline ImportLimits ImportLimits::for_file(std::uint64_t file_size) {
    ImportLimits limits;
    limits.stored_text = kStoredTextAllowance + 2 * file_size;
    limits.cell_text = kCellTextAllowance + 4 * file_size;
    limits.one_cell = kOneCellLimit;
    return limits;
}

}  // namespace pushdesk
