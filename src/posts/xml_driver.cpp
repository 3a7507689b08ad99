#include "posts/xml_driver.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "posts/plain_xml.h"

namespace pushdesk::zip {

const char* attribute(const char** attributes, std::string_view local) {
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        std::string_view name(a[0]);
        const auto sep = name.rfind('\x01');
        if (sep != std::string_view::npos) {
            name.remove_prefix(sep + 1);
        }
        if (name == local) {
            return a[1];
        }
    }
    return nullptr;
}

bool preserves_space(const char** attributes) {
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], "http://www.w3.org/XML/1998/namespace\x01space") == 0) {
            return std::strcmp(a[1], "preserve") == 0;
        }
    }
    return false;
}

namespace {

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

struct ParseState {
    XML_Parser parser;
    XmlHandler* handler;
    bool had_dtd = false;
    // Events of the first bytes are not reported: start tags that put the parse where
    // another reader stopped (see PlainXml).
    std::uint64_t quiet_before = 0;
};

bool quiet(const ParseState* state) {
    return state->quiet_before != 0 &&
           static_cast<std::uint64_t>(XML_GetCurrentByteIndex(state->parser)) < state->quiet_before;
}

std::string_view local_name(const char* name) {
    std::string_view n(name);
    const auto sep = n.rfind('\x01');
    return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ParseState*>(data);
    if (quiet(state)) {
        return;
    }
    state->handler->start(local_name(name), attributes);
    if (state->handler->done) {
        XML_StopParser(state->parser, XML_FALSE);
    }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto* state = static_cast<ParseState*>(data);
    if (quiet(state)) {
        return;
    }
    state->handler->end(local_name(name));
    if (state->handler->done) {
        XML_StopParser(state->parser, XML_FALSE);
    }
}

void XMLCALL on_text(void* data, const XML_Char* chars, int length) {
    auto* state = static_cast<ParseState*>(data);
    if (length > 0) {
        state->handler->text(std::string_view(chars, static_cast<std::size_t>(length)));
    }
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* state = static_cast<ParseState*>(data);
    state->had_dtd = true;
    XML_StopParser(state->parser, XML_FALSE);
}

// One expat parse fed in pieces; an early stop by the handler is a success.
//
// expat reads an unfinished token again from its start at every call, so a long token
// (an attribute value, a comment) fed in pieces of a fixed size costs time quadratic in
// its length. Pieces are therefore collected until they are at least as large as all that
// went before: each call then rereads no more than it is given, and the whole parse stays
// linear, with O(log n) calls.
class ExpatFeeder {
  public:
    explicit ExpatFeeder(XmlHandler& handler, std::uint64_t quiet_before = 0)
        : parser_(XML_ParserCreateNS(nullptr, '\x01')),
          state_{parser_.get(), &handler, false, quiet_before} {
        if (parser_) {
            XML_SetUserData(parser_.get(), &state_);
            XML_SetElementHandler(parser_.get(), on_start, on_end);
            XML_SetCharacterDataHandler(parser_.get(), on_text);
            XML_SetStartDoctypeDeclHandler(parser_.get(), on_doctype);
        }
    }

    // False to stop feeding: finished, stopped early or failed (see ok()).
    bool feed(std::string_view piece, bool last) {
        if (!parser_ || finished_) {
            return false;
        }
        constexpr std::size_t kFirstCall = 256 << 10;
        if (!last && pending_.size() + piece.size() < std::max<std::uint64_t>(kFirstCall, fed_)) {
            pending_.append(piece);
            return true;
        }
        std::string_view input = piece;
        if (!pending_.empty()) {
            pending_.append(piece);
            input = pending_;
        }
        // expat takes an int length; a part is far below that (see kMaxPartSize).
        fed_ += input.size();
        const auto status =
            XML_Parse(parser_.get(), input.data(), static_cast<int>(input.size()), last ? 1 : 0);
        pending_.clear();
        pending_.shrink_to_fit();
        if (status != XML_STATUS_OK || state_.handler->done) {
            finished_ = true;
            ok_ = state_.handler->done && !state_.had_dtd;
            return false;
        }
        if (last) {
            finished_ = true;
            ok_ = !state_.had_dtd;
        }
        return !last;
    }
    bool ok() const { return ok_; }

  private:
    std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
    ParseState state_;
    std::string pending_;
    std::uint64_t fed_ = 0;
    bool finished_ = false;
    bool ok_ = false;
};

// A whole document handed to a feeder `slice` bytes at a time; the feeder's verdict.
template <class Feeder>
bool feed_in_slices(Feeder& feeder, std::string_view document, std::size_t slice) {
    slice = std::max<std::size_t>(slice, 1);
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min(slice, document.size() - pos);
        if (!feeder.feed(document.substr(pos, n), pos + n >= document.size())) {
            break;
        }
        pos += n;
    } while (pos < document.size());
    return feeder.ok();
}

}  // namespace

struct XmlReader::State {
    explicit State(XmlHandler& h) : handler(h), plain(h) {}
    XmlHandler& handler;
    PlainXml plain;
    std::optional<ExpatFeeder> expat;
    bool ok = false;
};

XmlReader::XmlReader(XmlHandler& handler) : state_(std::make_unique<State>(handler)) {}
XmlReader::~XmlReader() = default;

bool XmlReader::feed(std::string_view piece, bool last) {
    State& s = *state_;
    if (s.expat) {
        return s.expat->feed(piece, last);
    }
    switch (s.plain.feed(piece, last)) {
        case PlainXml::Step::more:
            return true;
        case PlainXml::Step::finished:
            s.ok = true;
            return false;
        case PlainXml::Step::handed_over:
            break;
    }
    // The frame goes in first, so that its length is where reporting starts.
    s.expat.emplace(s.handler, s.plain.frame().size());
    if (!s.expat->feed(s.plain.frame(), false)) {
        return false;
    }
    return s.expat->feed(s.plain.rest(), last);
}

bool XmlReader::ok() const {
    return state_->expat ? state_->expat->ok() : state_->ok;
}

bool parse_xml(std::string_view document, XmlHandler& handler, std::size_t slice) {
    XmlReader reader(handler);
    return feed_in_slices(reader, document, slice);
}

bool parse_xml_expat(std::string_view document, XmlHandler& handler, std::size_t slice) {
    ExpatFeeder feeder(handler);
    return feed_in_slices(feeder, document, slice);
}

}  // namespace pushdesk::zip
