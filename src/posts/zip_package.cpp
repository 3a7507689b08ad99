/*
 * Opens a zip package from a file, from memory or from parts given by name, and indexes each entry
 * under its normalised name as the path of child indices that leads to it from the root. Parts are
 * then read whole, streamed in chunks of ChunkPipe::kChunkSize, or parsed through XmlReader. A
 * part larger than one chunk is inflated on a second thread that feeds the parse through a
 * ChunkPipe. read and parse clear `problem` on entry, and every refusal during a read lands there.
 * open_again gives a second, independent package over the same bytes, or over the same file if it
 * is unchanged.
 */
#include "posts/zip_package.h"

#include <gsf/gsf-infile-zip.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "posts/chunk_pipe.h"
#include "posts/gsf_support.h"

namespace pushdesk::zip {

// Turns backslashes into slashes, lowercases ASCII letters only and drops leading slashes. For
// example "\\XL\\Sheet1.xml" becomes "xl/sheet1.xml", and a name made only of slashes becomes
// empty.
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

// A relative target is joined to the directory of `source`. Empty and "." pieces are dropped, and
// ".." removes the previous piece but never climbs above the root. For example, source
// "xl/workbook.xml" with target "../docProps/app.xml" gives pieces xl, (popped), docProps,
// app.xml, so "docProps/app.xml". Unlike normalize_name, case is kept.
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
    // The bound is `<=`, not `<`, so the piece after the last slash is still taken; a trailing
    // slash only yields an empty piece, which is skipped.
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

// Exactly one of `root` (opened containers) and `given` (from_parts) is filled; every lookup tries
// `given` first.
struct Package::Impl {
    GsfInfilePtr root;
    // How the package was opened, to open it again, and which file it was then.
    std::string path;
    // Meaningful only while `path` is non-empty; open_again compares it with a fresh stat.
    struct stat file {};
    const std::uint8_t* data = nullptr;
    std::size_t data_size = 0;
    std::unordered_map<std::string, std::string> given;  // parts given without a container
    // Normalised name -> child indices from the root.
    std::unordered_map<std::string, std::vector<int>> entries;
    bool too_many = false;
    // Written by read, parse and the helpers below, even through const methods, since it lives
    // behind impl_.
    Refusal problem;

    // Depth-first walk. A child that opens as a directory is descended into while depth < 32. At
    // the depth limit such a child falls to the else branch and is recorded as an entry itself. If
    // two names normalise alike, emplace keeps the first.
    void index(GsfInfile* dir, const std::string& prefix, std::vector<int>& path, int depth) {
        const int count = gsf_infile_num_children(dir);
        for (int i = 0; i < count && !too_many; ++i) {
            const char* name = gsf_infile_name_by_index(dir, i);
            if (name == nullptr) {
                continue;
            }
            // Checked on every named child, directories included, against the count of entries
            // recorded so far. Reaching kMaxEntries sets too_many, which ends the whole walk and
            // makes open_input refuse the package.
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

std::unique_ptr<Package::Impl> open_input(GsfInput* source, Refusal* why) {
    if (source == nullptr) {
        refuse(why, Refusal::Kind::unreadable, "the file cannot be opened");
        return nullptr;
    }
    GError* error = nullptr;
    GsfInfilePtr root(gsf_infile_zip_new(source, &error));
    // The message is copied before the GError is freed, because the refusal is built after that.
    const std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) {
        g_error_free(error);
    }
    // A null root here means the bytes are not a zip container, for instance a compound file.
    if (!root) {
        refuse(why, Refusal::Kind::damaged,
               "zip container" + (message.empty() ? std::string() : " (" + message + ")"));
        return nullptr;
    }
    auto impl = std::make_unique<Package::Impl>();
    impl->root = std::move(root);
    std::vector<int> path;
    impl->index(impl->root.get(), "", path, 0);
    if (impl->too_many) {
        refuse(why, Refusal::Kind::limit,
               "more than " + std::to_string(kMaxEntries) + " entries in the zip container");
        return nullptr;
    }
    return impl;
}

}  // namespace

// A missing path, a directory or a device is refused before libgsf is touched. A failing
// gsf_input_stdio_new leaves `source` null, and open_input reports that as unreadable.
std::unique_ptr<Package> Package::open_file(const std::string& path, Refusal* why) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        refuse(why, Refusal::Kind::not_workbook, "not a regular file");
        return nullptr;
    }
    init_gsf();
    GError* error = nullptr;
    GsfInputPtr source(gsf_input_stdio_new(path.c_str(), &error));
    if (error != nullptr) {
        g_error_free(error);
    }
    auto impl = open_input(source.get(), why);
    if (impl) {
        impl->path = path;
        // The stat is taken after the open succeeded. When it fails, the path is cleared, so
        // open_again returns nullptr instead of reopening a file it cannot compare.
        if (::stat(path.c_str(), &impl->file) != 0) {
            impl->path.clear();  // cannot be told again: never opened twice
        }
    }
    return impl ? std::unique_ptr<Package>(new Package(std::move(impl))) : nullptr;
}

// The bytes are referenced, not copied or owned. They must outlive this package and every package
// open_again makes from it, since those reuse the same pointer.
std::unique_ptr<Package> Package::open_memory(const std::uint8_t* data, std::size_t size,
                                              Refusal* why) {
    if (data == nullptr || size == 0) {
        refuse(why, Refusal::Kind::not_workbook, "an empty file");
        return nullptr;
    }
    init_gsf();
    GsfInputPtr source(gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE));
    auto impl = open_input(source.get(), why);
    if (impl) {
        impl->data = data;
        impl->data_size = size;
    }
    return impl ? std::unique_ptr<Package>(new Package(std::move(impl))) : nullptr;
}

// Packages made by from_parts have neither data nor path, so they cannot be reopened and get
// nullptr.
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
    // Device, inode, size and modification time to the nanosecond must all match the first open;
    // any difference gives nullptr.
    if (again == nullptr || again->impl_->file.st_dev != was.st_dev ||
        again->impl_->file.st_ino != was.st_ino || again->impl_->file.st_size != was.st_size ||
        again->impl_->file.st_mtim.tv_sec != was.st_mtim.tv_sec ||
        again->impl_->file.st_mtim.tv_nsec != was.st_mtim.tv_nsec) {
        return nullptr;
    }
    return again;
}

// When two given names normalise alike, the later content overwrites the earlier.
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

// Given parts are returned as they are, with no size check. Otherwise the part is streamed into
// one string. nullopt means stream_part refused it (missing, over kMaxPartSize or not inflatable),
// and `problem` says which.
std::optional<std::string> Package::read(std::string_view name) const {
    impl_->problem = Refusal{};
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

// Follows the recorded index path from the root. If any step fails, or a step that is not a
// directory is followed by another index, the result is an empty chain, whose part() is null.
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

// The size the container declares; 0 for a missing part or an unknown (negative) size.
std::uint64_t Package::size(std::string_view name) const {
    if (const auto given = impl_->given.find(normalize_name(name)); given != impl_->given.end()) {
        return given->second.size();
    }
    const OpenPart open = open_part(*impl_, name);
    const gsf_off_t size = open.part() != nullptr ? gsf_input_size(open.part()) : 0;
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

namespace {

// A negative size means libgsf does not know it; that is refused like an oversized part, since
// nothing would bound the inflation.
bool within_part_limit(Package::Impl& impl, std::string_view name, gsf_off_t size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPartSize) {
        refuse(&impl.problem, Refusal::Kind::limit,
               "part " + std::string(name) + " is larger than " +
                   std::to_string(kMaxPartSize >> 20) + " MiB once inflated");
        return false;
    }
    return true;
}

// Hands an opened part to `sink` piece by piece (see Package::stream).
bool stream_part(Package::Impl& impl, std::string_view name, GsfInput* part,
                 const std::function<bool(std::string_view, bool)>& sink) {
    if (part == nullptr) {
        refuse(&impl.problem, Refusal::Kind::damaged, "part " + std::string(name) + " is missing");
        return false;
    }
    const gsf_off_t size = gsf_input_size(part);
    // The declared size bounds what is inflated: a bomb is refused before any work.
    if (!within_part_limit(impl, name, size)) {
        return false;
    }
    std::vector<char> buffer(ChunkPipe::kChunkSize);
    auto left = static_cast<std::uint64_t>(size);
    // An empty part still gives the sink one call with last = true, so a parser fed by it gets its
    // final call.
    if (left == 0) {
        return sink(std::string_view(), true);
    }
    while (left > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (gsf_input_read(part, chunk, reinterpret_cast<guint8*>(buffer.data())) == nullptr) {
            refuse(&impl.problem, Refusal::Kind::damaged,
                   "part " + std::string(name) + " cannot be inflated");
            return false;
        }
        left -= chunk;
        // A sink that returns false ends the stream with false but leaves `problem` untouched.
        // This is how parse tells a parser's stop apart from a read failure.
        if (!sink(std::string_view(buffer.data(), chunk), left == 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Unlike read and parse, this does not clear `problem` first.
bool Package::stream(std::string_view name,
                     const std::function<bool(std::string_view, bool)>& sink) const {
    const OpenPart open = open_part(*impl_, name);
    return stream_part(*impl_, name, open.part(), sink);
}

// The size of the source: the bytes given, the file size at open, or the sum of the given parts'
// contents.
std::uint64_t Package::source_size() const {
    if (impl_->data != nullptr) {
        return impl_->data_size;
    }
    if (!impl_->path.empty()) {
        return static_cast<std::uint64_t>(impl_->file.st_size);
    }
    std::uint64_t size = 0;
    for (const auto& [name, content] : impl_->given) {
        size += content.size();
    }
    return size;
}

const Refusal& Package::problem() const {
    return impl_->problem;
}

// nullopt only for a part that is not in the package. false for a part over the limit, one that
// cannot be inflated, or malformed XML, each recorded in `problem`.
std::optional<bool> Package::parse(std::string_view name, XmlHandler& handler) const {
    impl_->problem = Refusal{};
    const auto malformed = [&](bool ok) {
        if (!ok) {
            refuse(&impl_->problem, Refusal::Kind::damaged,
                   "part " + std::string(name) + " is not well-formed XML");
        }
        return ok;
    };
    if (const auto given = impl_->given.find(normalize_name(name)); given != impl_->given.end()) {
        return malformed(parse_xml(given->second, handler));
    }
    if (!has(name)) {
        refuse(&impl_->problem, Refusal::Kind::damaged,
               "part " + std::string(name) + " is missing");
        return std::nullopt;
    }
    const OpenPart open = open_part(*impl_, name);
    GsfInput* part = open.part();
    // -1 when the part cannot be opened. -1 is below the chunk size, so it takes the branch below,
    // where stream_part refuses it as missing.
    const gsf_off_t size = part != nullptr ? gsf_input_size(part) : -1;
    XmlReader reader(handler);
    if (size <= static_cast<gsf_off_t>(ChunkPipe::kChunkSize)) {
        const bool streamed = stream_part(
            *impl_, name, part,
            [&](std::string_view chunk, bool last) { return reader.feed(chunk, last); });
        // `problem` is set only when stream_part failed on its own. When the reader alone stopped
        // the stream, the verdict comes from reader.ok().
        if (!streamed && impl_->problem) {
            return false;  // could not be inflated: said why
        }
        return malformed(reader.ok());
    }
    // The declared size bounds what is inflated: a bomb is refused before any work.
    if (!within_part_limit(*impl_, name, size)) {
        return false;
    }
    // A large part is inflated on a second thread a few chunks ahead of the parse, so
    // the two halves of the work share the machine's cores. Only that thread reads the
    // part until it is joined.
    ChunkPipe pipe;
    // The thread gets its own copy of the byte count. It reads `part`, which `open` keeps alive
    // until parse returns, after the join.
    std::thread inflater([&pipe, part, left = static_cast<std::uint64_t>(size)]() mutable {
        pthread_setname_np(pthread_self(), "inflate");  // tells it apart in profiles
        // Nothing here allocates but libgsf, which reports failure by its result.
        while (left > 0) {
            ChunkPipe::Chunk* chunk = pipe.take_free();
            if (chunk == nullptr) {
                return;  // the parse stopped
            }
            chunk->size =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, ChunkPipe::kChunkSize));
            // On a read failure the pipe is marked failed; the parse loop then ends once take_full
            // has nothing more to give.
            if (gsf_input_read(part, chunk->size, chunk->bytes.data()) == nullptr) {
                pipe.fail();
                return;
            }
            left -= chunk->size;
            chunk->last = left == 0;
            pipe.put_full(chunk);
        }
    });
    // However the parse is left (an allocation failing in a handler included), the
    // inflating thread is stopped and joined before the pipe it uses goes away.
    struct Joiner {
        ChunkPipe& pipe;
        std::thread& thread;
        ~Joiner() {
            pipe.stop();
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joiner{pipe, inflater};
    // Records whether the final chunk reached the reader, so that a failed inflate is blamed only
    // when the document was cut short.
    bool fed_last = false;
    while (ChunkPipe::Chunk* chunk = pipe.take_full()) {
        fed_last = chunk->last;
        const bool more = reader.feed(
            std::string_view(reinterpret_cast<const char*>(chunk->bytes.data()), chunk->size),
            chunk->last);
        pipe.put_free(chunk);
        if (!more) {
            break;
        }
    }
    // Stopping first releases an inflater that is waiting for a free chunk after the reader
    // stopped early. Without it, the join would wait forever. The Joiner then finds the thread no
    // longer joinable.
    pipe.stop();
    inflater.join();
    // An inflate failure is reported only when the reader did not succeed and never got the last
    // chunk; a handler that stopped early still counts as a success.
    if (!reader.ok() && !fed_last && pipe.failed()) {
        refuse(&impl_->problem, Refusal::Kind::damaged,
               "part " + std::string(name) + " cannot be inflated");
        return false;
    }
    return malformed(reader.ok());
}

}  // namespace pushdesk::zip
