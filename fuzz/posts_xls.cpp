// The workbook read path from raw bytes: the compound-file container with its BIFF
// stream, the BIFF stream alone (so mutations reach the record reader directly), and
// the import of whatever sheet comes out.
#include <cstddef>
#include <cstdint>

#include "posts/import.h"
#include "posts/xls_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pushdesk::NullEventPump pump;
    pushdesk::PostList list;
    pushdesk::import_sheet(list, pump, pushdesk::xls::read_workbook_memory(data, size));
    pushdesk::import_sheet(list, pump, pushdesk::xls::parse_workbook_stream(data, size));
    return 0;
}
