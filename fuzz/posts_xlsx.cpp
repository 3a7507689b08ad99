// The .xlsx read path, each input parsed once for each path it reaches:
// - the bytes as a whole package (zip container, relationships, parts);
// - bytes with a NUL, split at NUL into the shared strings, styles and sheet of a fixed
//   workbook, so that mutations reach the XML handlers without a zip in the way;
// - bytes without a NUL, as one XML document read by expat alone and by the one path the
//   readers take, in pieces of a size the input picks: the events must agree.
// A document with a NUL is refused by expat and the plain reader alike (fuzz_posts_plain_xml
// holds them to that on any bytes), and one without a NUL would reach the parts only as
// the shared strings, through the same path the comparison has just read it by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../tests/posts/xml_events.h"
#include "posts/import.h"
#include "posts/xlsx_reader.h"

namespace {

// The three parts of the input, split at its first two NUL bytes.
std::vector<std::pair<std::string, std::string>> parts_of(std::string_view input) {
    std::vector<std::string> pieces(3);
    std::size_t start = 0;
    for (std::size_t i = 0; i < pieces.size() && start <= input.size(); ++i) {
        const auto end = i + 1 < pieces.size() ? input.find('\0', start) : std::string_view::npos;
        pieces[i] =
            std::string(input.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? input.size() + 1 : end + 1;
    }
    const char* rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"a\" Type=\"x/worksheet\" Target=\"s.xml\"/>"
        "<Relationship Id=\"b\" Type=\"x/sharedStrings\" Target=\"t.xml\"/>"
        "<Relationship Id=\"c\" Type=\"x/styles\" Target=\"y.xml\"/></Relationships>";
    const char* book =
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"a\"/></sheets>"
        "</workbook>";
    return {{"xl/workbook.xml", book},
            {"xl/_rels/workbook.xml.rels", rels},
            {"xl/t.xml", std::move(pieces[0])},
            {"xl/y.xml", std::move(pieces[1])},
            {"xl/s.xml", std::move(pieces[2])}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pushdesk::NullEventPump pump;
    pushdesk::PostList list;
    pushdesk::import_sheet(list, pump, pushdesk::xlsx::read_workbook_memory(data, size));

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.find('\0') != std::string_view::npos) {
        pushdesk::import_sheet(list, pump, pushdesk::xlsx::read_parts(parts_of(input)));
        return 0;
    }
    const std::string document(input);
    const std::size_t slice = size > 0 ? 1 + data[size - 1] % 97 : 1;
    if (!xmltest::same_reading(xmltest::events_of(document, document.size() + 1),
                               xmltest::plain_events_of(document, slice))) {
        std::abort();  // the plain reader told something expat does not
    }
    return 0;
}
