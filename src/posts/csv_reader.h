// Reads a comma-separated file (.csv) as a sheet: the first line is the heading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "posts/cell.h"
#include "posts/refusal.h"

namespace pushdesk::csv {

// A file larger than this is not a post list; it is refused rather than read into memory.
inline constexpr std::uint64_t kMaxFileSize = 256ULL << 20;

// The text as UTF-16: a UTF-8 BOM, a UTF-16 BOM (either order), valid UTF-8, otherwise
// GB18030.
std::u16string decode(std::string_view bytes);

// Every field is text, taken as it stands (RFC 4180 quoting; a line break inside quotes
// is kept as it is in the file). Reading stops at the first blank row after the heading.
CellGrid read_text(std::u16string_view text, int columns = 4);

std::optional<CellGrid> read_memory(const std::uint8_t* data, std::size_t size, int columns = 4,
                                    Refusal* why = nullptr);
std::optional<CellGrid> read_file(const std::string& path, int columns = 4, Refusal* why = nullptr);

}  // namespace pushdesk::csv
