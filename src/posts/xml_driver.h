// The one way every XML part of a workbook is read, whatever its size and however it
// arrives: PlainXml reads the plain form straight into the handler, and expat takes over
// wherever a document leaves it. Time is linear in the document's length, tokens of any
// length included.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace pushdesk::zip {

// Events of a streaming XML parse. Names are local names (the namespace is dropped, so
// prefixed, strict and transitional documents read alike); attributes come as
// name/value pairs, names as "namespace\x01local" or "local".
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view chars) = 0;
    // Set from a callback to end the parse early (not an error).
    bool done = false;
};

// The value of the attribute with this local name, or nullptr.
const char* attribute(const char** attributes, std::string_view local);
// xml:space="preserve" among the attributes.
bool preserves_space(const char** attributes);

// A document given piece by piece. Malformed XML and a DTD (which no package part has,
// and which could only serve entity expansion) are refused; an early stop by the handler
// is a success.
class XmlReader {
  public:
    explicit XmlReader(XmlHandler& handler);
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // False to stop feeding: finished, stopped early or failed (see ok()).
    bool feed(std::string_view piece, bool last);
    bool ok() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A whole document through XmlReader, handed over `slice` bytes at a time.
bool parse_xml(std::string_view document, XmlHandler& handler,
               std::size_t slice = std::size_t{1} << 20);

// expat alone: the reference that the reading above is held to by tests and fuzzers.
bool parse_xml_expat(std::string_view document, XmlHandler& handler,
                     std::size_t slice = std::size_t{1} << 20);

}  // namespace pushdesk::zip
