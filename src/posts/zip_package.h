// Parts of a zip package (.xlsx, .ods) through libgsf, read with bounds; XML parts are
// parsed as they are inflated (see xml_driver.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "posts/refusal.h"
#include "posts/xml_driver.h"

namespace pushdesk::zip {

// A part larger than this, uncompressed, is refused: no workbook part of a post list
// comes near it, and a zip bomb stops here before it is inflated.
inline constexpr std::uint64_t kMaxPartSize = 128ULL << 20;
// More entries than this in one package are not a workbook.
inline constexpr int kMaxEntries = 20000;

class Package {
  public:
    // Nothing when it is no zip package; then `why` (when given) says why.
    static std::unique_ptr<Package> open_file(const std::string& path, Refusal* why = nullptr);
    static std::unique_ptr<Package> open_memory(const std::uint8_t* data, std::size_t size,
                                                Refusal* why = nullptr);
    // Parts given directly (name, content), without a zip container: for tests and fuzzing
    // of what lies inside.
    static std::unique_ptr<Package> from_parts(
        const std::vector<std::pair<std::string, std::string>>& parts);
    // The same package opened anew, to read one of its parts while another is read: the
    // parts of one opened package share one source and cannot be read side by side.
    // Nothing for a package of given parts, or when the file cannot be opened again.
    std::unique_ptr<Package> open_again() const;
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Names are matched as writers spell them loosely: case-insensitive, "\" as "/", a
    // leading "/" ignored.
    bool has(std::string_view name) const;
    // Every part's name, in the canonical form.
    std::vector<std::string> names() const;
    // The part's size once inflated, as the package declares it (0 when it is missing).
    std::uint64_t size(std::string_view name) const;
    // The whole part, or nothing when it is missing, too large or cannot be inflated.
    std::optional<std::string> read(std::string_view name) const;
    // Parses the part as XML while it is inflated, without holding all of it (see
    // xml_driver.h). Nothing when the part is missing.
    std::optional<bool> parse(std::string_view name, XmlHandler& handler) const;

    // The size of what was opened: the file, the bytes in memory or the given parts. The
    // import's limits grow with it.
    std::uint64_t source_size() const;

    // Why the last read or parse of a part failed: missing, too large, cannot be
    // inflated, not well-formed XML (the part named).
    const Refusal& problem() const;

    struct Impl;

  private:
    // Hands the inflated part to `sink` piece by piece (`last` on the final one); false
    // when it is missing, too large, cannot be inflated or the sink stops.
    bool stream(std::string_view name,
                const std::function<bool(std::string_view, bool)>& sink) const;
    explicit Package(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The canonical form under which parts are looked up.
std::string normalize_name(std::string_view name);
// `target` of a relationship from the part `source`, as a part name.
std::string resolve_target(std::string_view source, std::string_view target);

}  // namespace pushdesk::zip
