// Which streaming XML parser the .xlsx and .ods readers use: expat against libxml2's
// xmlTextReader on the same part, and the plain reader the large parts now go through
// (expat taking over where a part is not plain XML), all doing what the readers need
// (element names, attributes by name, character data).
// Usage: bench_xml_parsers PART.xml [REPEAT]
#include <expat.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "posts/zip_package.h"

namespace {

// Tallies that all three parsers fill the same way, so their results can be printed side by side;
// each run starts from zero.
struct Counts {
    long elements = 0;
    long attributes = 0;
    long text_bytes = 0;
};

// expat passes attributes as a null-terminated array of name, value pairs, so stepping by two
// counts pairs: {"a","1","b","2",nullptr} gives 2.
void XMLCALL on_start(void* data, const XML_Char*, const XML_Char** attributes) {
    auto* counts = static_cast<Counts*>(data);
    ++counts->elements;
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        ++counts->attributes;
    }
}
void XMLCALL on_end(void*, const XML_Char*) {}
// expat may split one run of character data over several calls, so adding each length sums the
// bytes of all text, whitespace between elements included.
void XMLCALL on_text(void* data, const XML_Char*, int length) {
    static_cast<Counts*>(data)->text_bytes += length;
}

Counts with_expat(const std::string& xml) {
    Counts counts;
    // Namespace processing is on: expat passes a namespaced name as its URI and its local name
    // joined by the 0x01 byte.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    // The whole part goes in one call marked final; on a parse error only a message is printed,
    // and the counts gathered up to the error are still returned.
    if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK) {
        std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
    }
    XML_ParserFree(parser);
    return counts;
}

Counts with_libxml2(const std::string& xml) {
    Counts counts;
    // XML_PARSE_NONET stops libxml2 from fetching anything over the network while it reads.
    xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr,
                                                 nullptr, XML_PARSE_NONET);
    while (xmlTextReaderRead(reader) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_ELEMENT) {
            ++counts.elements;
            // The name and value lookups are made and their results dropped, so the timing
            // includes the work the readers would do with them.
            xmlTextReaderConstLocalName(reader);
            while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
                ++counts.attributes;
                xmlTextReaderConstLocalName(reader);
                xmlTextReaderConstValue(reader);
            }
        } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
            const xmlChar* value = xmlTextReaderConstValue(reader);
            counts.text_bytes +=
                value != nullptr
                    ? static_cast<long>(std::strlen(reinterpret_cast<const char*>(value)))
                    : 0;
        }
    }
    xmlFreeTextReader(reader);
    return counts;
}

// Takes the plain reader's events through its handler interface and adds them to the same Counts
// as the expat callbacks.
class Counter : public pushdesk::zip::XmlHandler {
  public:
    explicit Counter(Counts& counts) : counts_(counts) {}
    void start(std::string_view, const char** attributes) override {
        ++counts_.elements;
        for (const char** a = attributes; *a != nullptr; a += 2) {
            ++counts_.attributes;
        }
    }
    void end(std::string_view) override {}
    void text(std::string_view chars) override {
        counts_.text_bytes += static_cast<long>(chars.size());
    }

  private:
    Counts& counts_;
};

// As the readers take a large part: 256 KB at a time.
Counts with_plain(const std::string& xml) {
    Counts counts;
    Counter counter(counts);
    // 256 << 10 is 262144 bytes per piece; a false return prints a refusal, but the counts
    // gathered before it are still returned.
    if (!pushdesk::zip::parse_xml(xml, counter, 256 << 10)) {
        std::fprintf(stderr, "plain: refused\n");
    }
    return counts;
}

// Runs the parser repeat times, keeps the counts of the last run, and returns the median time: for
// 5 runs that is index 2 of the sorted times, and for 4 runs the upper middle, also index 2.
template <typename F>
double median_seconds(F&& run, int repeat, Counts& counts) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        counts = run();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PART.xml [REPEAT [plain]]\n", argv[0]);
        return 2;
    }
    // The whole part is read into memory first, so reading the file falls outside every timing.
    std::ifstream in(argv[1], std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
    Counts a;
    Counts b;
    Counts c;
    // "plain" times the readers' own path alone, for hostile parts that libxml2's reader
    // takes minutes over.
    if (argc > 3 && std::string_view(argv[3]) == "plain") {
        const double plain = median_seconds([&] { return with_plain(xml); }, repeat, c);
        std::printf("bytes=%zu elements=%ld attributes=%ld plain_s=%.4f\n", xml.size(), c.elements,
                    c.attributes, plain);
        return 0;
    }
    // Each parser is timed on the same bytes in turn; a, b and c hold the counts of expat, libxml2
    // and the plain reader.
    const double expat = median_seconds([&] { return with_expat(xml); }, repeat, a);
    const double libxml2 = median_seconds([&] { return with_libxml2(xml); }, repeat, b);
    const double plain = median_seconds([&] { return with_plain(xml); }, repeat, c);
    std::printf("bytes=%zu elements=%ld/%ld/%ld attributes=%ld/%ld/%ld text=%ld/%ld\n",
                xml.size(), a.elements, b.elements, c.elements, a.attributes, b.attributes,
                c.attributes, a.text_bytes, c.text_bytes);
    // A ratio above 1 means expat beat the xmlTextReader, and a plain_ratio above 1 means the
    // plain reader beat expat: expat 0.2 s, libxml2 0.5 s and plain 0.1 s print 2.50 and 2.00.
    std::printf("expat_s=%.4f xmlTextReader_s=%.4f plain_s=%.4f ratio=%.2f plain_ratio=%.2f\n",
                expat, libxml2, plain, libxml2 / expat, expat / plain);
    return 0;
}
