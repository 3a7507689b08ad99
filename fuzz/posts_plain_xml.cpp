// The plain-XML reader against expat on any bytes, in pieces of a size the input picks:
// for every document expat reads, the same events; for every one it refuses, a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/posts/xml_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    const std::size_t slice = size > 0 ? 1 + data[0] % 61 : 1;
    if (!xmltest::same_reading(xmltest::events_of(document, document.size() + 1),
                               xmltest::plain_events_of(document, slice))) {
        std::abort();  // the plain reader told something expat does not
    }
    return 0;
}
