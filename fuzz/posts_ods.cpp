// The .ods read path: the bytes as a whole package, and the bytes as content.xml alone,
// so that mutations reach the table reader (repeats, paragraphs, value types) directly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "posts/import.h"
#include "posts/ods_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pushdesk::NullEventPump pump;
    pushdesk::PostList list;
    pushdesk::import_sheet(list, pump, pushdesk::ods::read_workbook_memory(data, size));
    const std::string content(reinterpret_cast<const char*>(data), size);
    pushdesk::import_sheet(list, pump, pushdesk::ods::read_parts({{"content.xml", content}}));
    return 0;
}
