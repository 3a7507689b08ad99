#include "posts/zip_package.h"

#include <expat.h>
#include <gsf/gsf-infile-zip.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "posts/char_refs.h"
#include "posts/gsf_support.h"
#include "posts/plain_xml.h"

namespace pushdesk::zip {

// Parts are inflated and parsed this much at a time.
constexpr std::size_t kChunk = 256 << 10;

std::string normalize_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const char d = c == '\\' ? '/' : c;
        out.push_back(d >= 'A' && d <= 'Z' ? static_cast<char>(d - 'A' + 'a') : d);
    }
    const auto first = out.find_first_not_of('/');
    return first == std::string::npos ? std::string() : out.substr(first);
}

std::string resolve_target(std::string_view source, std::string_view target) {
    std::string t(target);
    std::replace(t.begin(), t.end(), '\\', '/');
    std::vector<std::string> parts;
    if (t.empty() || t.front() != '/') {
        std::string s(source);
        std::replace(s.begin(), s.end(), '\\', '/');
        const auto slash = s.rfind('/');
        t = (slash == std::string::npos ? std::string() : s.substr(0, slash + 1)) + t;
    }
    std::size_t pos = 0;
    while (pos <= t.size()) {
        auto next = t.find('/', pos);
        if (next == std::string::npos) {
            next = t.size();
        }
        const std::string piece = t.substr(pos, next - pos);
        if (piece == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        pos = next + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += p;
    }
    return out;
}

struct Package::Impl {
    GsfInfilePtr root;
    // How the package was opened, to open it again, and which file it was then.
    std::string path;
    struct stat file {};
    const std::uint8_t* data = nullptr;
    std::size_t data_size = 0;
    std::unordered_map<std::string, std::string> given;  // parts given without a container
    // Normalised name -> child indices from the root.
    std::unordered_map<std::string, std::vector<int>> entries;
    bool too_many = false;

    void index(GsfInfile* dir, const std::string& prefix, std::vector<int>& path, int depth) {
        const int count = gsf_infile_num_children(dir);
        for (int i = 0; i < count && !too_many; ++i) {
            const char* name = gsf_infile_name_by_index(dir, i);
            if (name == nullptr) {
                continue;
            }
            if (entries.size() >= static_cast<std::size_t>(kMaxEntries)) {
                too_many = true;
                return;
            }
            path.push_back(i);
            const std::string full = prefix.empty() ? std::string(name) : prefix + "/" + name;
            GsfInputPtr child(gsf_infile_child_by_index(dir, i));
            if (child && GSF_IS_INFILE(child.get()) &&
                gsf_infile_num_children(GSF_INFILE(child.get())) >= 0 && depth < 32) {
                index(GSF_INFILE(child.get()), full, path, depth + 1);
            } else if (child) {
                entries.emplace(normalize_name(full), path);
            }
            path.pop_back();
        }
    }
};

Package::Package(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Package::~Package() = default;

namespace {

std::unique_ptr<Package::Impl> open_input(GsfInput* source) {
    if (source == nullptr) {
        return nullptr;
    }
    GError* error = nullptr;
    GsfInfilePtr root(gsf_infile_zip_new(source, &error));
    if (error != nullptr) {
        g_error_free(error);
    }
    if (!root) {
        return nullptr;
    }
    auto impl = std::make_unique<Package::Impl>();
    impl->root = std::move(root);
    std::vector<int> path;
    impl->index(impl->root.get(), "", path, 0);
    if (impl->too_many) {
        return nullptr;
    }
    return impl;
}

}  // namespace

std::unique_ptr<Package> Package::open_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return nullptr;
    }
    init_gsf();
    GError* error = nullptr;
    GsfInputPtr source(gsf_input_stdio_new(path.c_str(), &error));
    if (error != nullptr) {
        g_error_free(error);
    }
    auto impl = open_input(source.get());
    if (impl) {
        impl->path = path;
        if (::stat(path.c_str(), &impl->file) != 0) {
            impl->path.clear();  // cannot be told again: never opened twice
        }
    }
    return impl ? std::unique_ptr<Package>(new Package(std::move(impl))) : nullptr;
}

std::unique_ptr<Package> Package::open_memory(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) {
        return nullptr;
    }
    init_gsf();
    GsfInputPtr source(gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE));
    auto impl = open_input(source.get());
    if (impl) {
        impl->data = data;
        impl->data_size = size;
    }
    return impl ? std::unique_ptr<Package>(new Package(std::move(impl))) : nullptr;
}

std::unique_ptr<Package> Package::open_again() const {
    if (impl_->data != nullptr) {
        return open_memory(impl_->data, impl_->data_size);
    }
    if (impl_->path.empty()) {
        return nullptr;
    }
    // Only the same file, unchanged: a workbook saved over meanwhile is read once.
    auto again = open_file(impl_->path);
    const struct stat& was = impl_->file;
    if (again == nullptr || again->impl_->file.st_dev != was.st_dev ||
        again->impl_->file.st_ino != was.st_ino || again->impl_->file.st_size != was.st_size ||
        again->impl_->file.st_mtim.tv_sec != was.st_mtim.tv_sec ||
        again->impl_->file.st_mtim.tv_nsec != was.st_mtim.tv_nsec) {
        return nullptr;
    }
    return again;
}

std::unique_ptr<Package> Package::from_parts(
    const std::vector<std::pair<std::string, std::string>>& parts) {
    auto impl = std::make_unique<Impl>();
    for (const auto& [name, content] : parts) {
        impl->given[normalize_name(name)] = content;
    }
    return std::unique_ptr<Package>(new Package(std::move(impl)));
}

bool Package::has(std::string_view name) const {
    const std::string key = normalize_name(name);
    return impl_->entries.count(key) != 0 || impl_->given.count(key) != 0;
}

std::vector<std::string> Package::names() const {
    std::vector<std::string> out;
    for (const auto& [name, path] : impl_->entries) {
        out.push_back(name);
    }
    for (const auto& [name, content] : impl_->given) {
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> Package::read(std::string_view name) const {
    if (const auto given = impl_->given.find(normalize_name(name)); given != impl_->given.end()) {
        return given->second;
    }
    std::string out;
    const bool whole = stream(name, [&](std::string_view chunk, bool /*last*/) {
        out += chunk;
        return true;
    });
    if (!whole) {
        return std::nullopt;
    }
    return out;
}

namespace {

// A part opened for reading; children hold a reference on their parent, so each level of
// the path is kept until the part is done.
struct OpenPart {
    std::vector<GsfInputPtr> chain;
    GsfInput* part() const { return chain.empty() ? nullptr : chain.back().get(); }
};

OpenPart open_part(const Package::Impl& impl, std::string_view name) {
    OpenPart open;
    const auto it = impl.entries.find(normalize_name(name));
    if (it == impl.entries.end()) {
        return open;
    }
    GsfInfile* dir = impl.root.get();
    for (const int index : it->second) {
        if (dir == nullptr) {
            return OpenPart{};
        }
        open.chain.emplace_back(gsf_infile_child_by_index(dir, index));
        if (!open.chain.back()) {
            return OpenPart{};
        }
        dir =
            GSF_IS_INFILE(open.chain.back().get()) ? GSF_INFILE(open.chain.back().get()) : nullptr;
    }
    return open;
}

}  // namespace

std::uint64_t Package::size(std::string_view name) const {
    if (const auto given = impl_->given.find(normalize_name(name)); given != impl_->given.end()) {
        return given->second.size();
    }
    const OpenPart open = open_part(*impl_, name);
    const gsf_off_t size = open.part() != nullptr ? gsf_input_size(open.part()) : 0;
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

namespace {

// Hands an opened part to `sink` piece by piece (see Package::stream).
bool stream_part(GsfInput* part, const std::function<bool(std::string_view, bool)>& sink) {
    if (part == nullptr) {
        return false;
    }
    const gsf_off_t size = gsf_input_size(part);
    // The declared size bounds what is inflated: a bomb is refused before any work.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPartSize) {
        return false;
    }
    std::vector<char> buffer(kChunk);
    auto left = static_cast<std::uint64_t>(size);
    if (left == 0) {
        return sink(std::string_view(), true);
    }
    while (left > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (gsf_input_read(part, chunk, reinterpret_cast<guint8*>(buffer.data())) == nullptr) {
            return false;
        }
        left -= chunk;
        if (!sink(std::string_view(buffer.data(), chunk), left == 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool Package::stream(std::string_view name,
                     const std::function<bool(std::string_view, bool)>& sink) const {
    const OpenPart open = open_part(*impl_, name);
    return stream_part(open.part(), sink);
}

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

}  // namespace

namespace {

// One expat parse fed in pieces; an early stop by the handler is a success.
class XmlFeeder {
  public:
    explicit XmlFeeder(XmlHandler& handler, bool fold_references = true,
                       std::uint64_t quiet_before = 0)
        : parser_(XML_ParserCreateNS(nullptr, '\x01')),
          state_{parser_.get(), &handler, false, quiet_before},
          fold_(fold_references) {
        if (parser_) {
            XML_SetUserData(parser_.get(), &state_);
            XML_SetElementHandler(parser_.get(), on_start, on_end);
            XML_SetCharacterDataHandler(parser_.get(), on_text);
            XML_SetStartDoctypeDeclHandler(parser_.get(), on_doctype);
        }
    }

    // False to stop feeding: finished, stopped early or failed (see ok()).
    bool feed(std::string_view piece, bool last) {
        if (!fold_) {
            return feed_folded(piece, last);
        }
        folded_.clear();
        folder_.fold(piece, last, folded_);
        return feed_folded(folded_, last);
    }
    // The same for a piece that has been through a CharRefFolder already.
    bool feed_folded(std::string_view piece, bool last) {
        if (!parser_ || finished_) {
            return false;
        }
        const auto status =
            XML_Parse(parser_.get(), piece.data(), static_cast<int>(piece.size()), last ? 1 : 0);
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
    bool fold_;
    CharRefFolder folder_;
    std::string folded_;
    bool finished_ = false;
    bool ok_ = false;
};

}  // namespace

namespace {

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

// The plain reader first; where the document leaves plain XML, expat from there on.
class PlainFeeder {
  public:
    explicit PlainFeeder(XmlHandler& handler) : handler_(handler), plain_(handler) {}

    // False to stop feeding: finished, stopped early or failed (see ok()).
    bool feed(std::string_view piece, bool last) {
        if (expat_) {
            return expat_->feed(piece, last);
        }
        switch (plain_.feed(piece, last)) {
            case PlainXml::Step::more:
                return true;
            case PlainXml::Step::finished:
                ok_ = true;
                return false;
            case PlainXml::Step::handed_over:
                break;
        }
        // The frame goes in as it is, so that its length is where reporting starts.
        expat_.emplace(handler_, true, plain_.frame().size());
        if (!expat_->feed_folded(plain_.frame(), false)) {
            return false;
        }
        return expat_->feed(plain_.rest(), last);  // folded for expat from here on
    }
    bool ok() const { return expat_ ? expat_->ok() : ok_; }

  private:
    XmlHandler& handler_;
    PlainXml plain_;
    std::optional<XmlFeeder> expat_;
    bool ok_ = false;
};

}  // namespace

bool parse_plain_xml(std::string_view document, XmlHandler& handler, std::size_t slice) {
    PlainFeeder feeder(handler);
    return feed_in_slices(feeder, document, slice);
}

namespace {

// Chunks of an inflated part on their way from the inflating thread to the parse: a
// few buffers go round, so memory stays small whatever the part's size.
class ChunkPipe {
  public:
    struct Chunk {
        std::vector<guint8> bytes = std::vector<guint8>(kChunk);
        std::size_t size = 0;
        bool last = false;
    };

    ChunkPipe() {
        for (auto& chunk : chunks_) {
            free_.push_back(&chunk);
        }
    }

    // A buffer to fill, or nullptr once the parse has stopped.
    Chunk* take_free() { return take(free_); }
    // The next filled chunk, or nullptr when no more will come.
    Chunk* take_full() { return take(full_); }
    void put_free(Chunk* chunk) { put(free_, chunk); }
    void put_full(Chunk* chunk) {
        put(full_, chunk);
        if (chunk->last) {
            finish();
        }
    }
    // The inflating thread could not read on; the chunks sent so far still count.
    void fail() { finish(); }
    // The parse needs nothing more.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

  private:
    Chunk* take(std::deque<Chunk*>& queue) {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [&] { return !queue.empty() || stopped_ || (&queue == &full_ && finished_); });
        if (queue.empty() || stopped_) {
            return nullptr;
        }
        Chunk* chunk = queue.front();
        queue.pop_front();
        return chunk;
    }
    void put(std::deque<Chunk*>& queue, Chunk* chunk) {
        std::lock_guard lock(mutex_);
        queue.push_back(chunk);
        changed_.notify_all();
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    std::array<Chunk, 3> chunks_;
    std::deque<Chunk*> free_;
    std::deque<Chunk*> full_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool finished_ = false;
};

}  // namespace

bool parse_xml(std::string_view document, XmlHandler& handler, bool fold_references,
               std::size_t slice) {
    XmlFeeder feeder(handler, fold_references);
    return feed_in_slices(feeder, document, slice);
}

std::optional<bool> Package::parse(std::string_view name, XmlHandler& handler) const {
    if (const auto given = impl_->given.find(normalize_name(name)); given != impl_->given.end()) {
        return parse_xml(given->second, handler);
    }
    if (!has(name)) {
        return std::nullopt;
    }
    const OpenPart open = open_part(*impl_, name);
    GsfInput* part = open.part();
    const gsf_off_t size = part != nullptr ? gsf_input_size(part) : -1;
    if (size <= static_cast<gsf_off_t>(kChunk)) {
        XmlFeeder feeder(handler);
        stream_part(part,
                    [&](std::string_view chunk, bool last) { return feeder.feed(chunk, last); });
        return feeder.ok();
    }
    // The declared size bounds what is inflated: a bomb is refused before any work.
    if (static_cast<std::uint64_t>(size) > kMaxPartSize) {
        return false;
    }
    // A large part is inflated on a second thread a few chunks ahead of the parse, so
    // the two halves of the work share the machine's cores. Only that thread reads the
    // part until it is joined.
    ChunkPipe pipe;
    std::thread inflater([&pipe, part, left = static_cast<std::uint64_t>(size)]() mutable {
        pthread_setname_np(pthread_self(), "inflate");  // tells it apart in profiles
        while (left > 0) {
            ChunkPipe::Chunk* chunk = pipe.take_free();
            if (chunk == nullptr) {
                return;  // the parse stopped
            }
            chunk->size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            if (gsf_input_read(part, chunk->size, chunk->bytes.data()) == nullptr) {
                pipe.fail();
                return;
            }
            left -= chunk->size;
            chunk->last = left == 0;
            pipe.put_full(chunk);
        }
    });
    // Large parts are plain XML as a rule, which PlainXml reads faster than expat.
    PlainFeeder plain(handler);
    while (ChunkPipe::Chunk* chunk = pipe.take_full()) {
        const bool more = plain.feed(
            std::string_view(reinterpret_cast<const char*>(chunk->bytes.data()), chunk->size),
            chunk->last);
        pipe.put_free(chunk);
        if (!more) {
            break;
        }
    }
    pipe.stop();
    inflater.join();
    return plain.ok();
}

}  // namespace pushdesk::zip
