// Every event of an XML parse as lines, to compare two parses of one document: for the
// plain-reader tests and their fuzz target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "posts/zip_package.h"

namespace xmltest {

// Every event of a parse as one line each; texts between two tags are joined, since the
// parser may hand them over in pieces of any size.
class Recorder : public pushdesk::zip::XmlHandler {
  public:
    void start(std::string_view name, const char** attributes) override {
        flush();
        std::string line = "<" + std::string(name);
        for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
            line += " " + std::string(a[0]) + "=" + a[1];
        }
        events.push_back(line);
    }
    void end(std::string_view name) override {
        flush();
        events.push_back("/" + std::string(name));
    }
    void text(std::string_view chars) override { pending_ += chars; }

    std::vector<std::string> finish(bool ok) {
        flush();
        events.push_back(ok ? "ok" : "refused");
        return events;
    }

  private:
    void flush() {
        if (!pending_.empty()) {
            events.push_back("text " + pending_);
            pending_.clear();
        }
    }
    std::vector<std::string> events;
    std::string pending_;
};

// Through expat alone: the reference.
inline std::vector<std::string> events_of(const std::string& doc, std::size_t slice) {
    Recorder recorder;
    const bool ok = pushdesk::zip::parse_xml_expat(doc, recorder, slice);
    return recorder.finish(ok);
}

// The same through the one path every part takes: the plain reader, expat taking over
// where it must.
inline std::vector<std::string> plain_events_of(const std::string& doc, std::size_t slice) {
    Recorder recorder;
    const bool ok = pushdesk::zip::parse_xml(doc, recorder, slice);
    return recorder.finish(ok);
}

// Whether the plain reading tells what expat's tells: the same events for a document
// expat reads, and a refusal for one it refuses (the events before a refusal count for
// nothing, as a refused part is dropped).
inline bool same_reading(const std::vector<std::string>& expat,
                         const std::vector<std::string>& plain) {
    return expat.back() == "refused" ? plain.back() == "refused" : plain == expat;
}

}  // namespace xmltest
