// The .csv read path from bytes: encoding detection, quoting and the import.
#include <cstddef>
#include <cstdint>

#include "posts/csv_reader.h"
#include "posts/import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pushdesk::NullEventPump pump;
    pushdesk::PostList list;
    pushdesk::import_sheet(list, pump, pushdesk::csv::read_memory(data, size));
    return 0;
}
