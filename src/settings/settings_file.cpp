/*
 * Maps post.ini's one section onto SettingsValues through ini, sealing the password with secret on
 * save and opening it on read. One read gathers all eight keys in a single pass. Saves come in
 * three parts: the login and sending fields, the timing entries, and the workbook folder. Each
 * part sets only its own keys and makes the file's folder first.
 */
#include "settings/settings_file.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/user_dirs.h"
#include "settings/ini.h"
#include "settings/secret.h"
#include "text/codepage.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

const std::string& section() {
    // Built once in code page 936, the file's own encoding, so the header's bytes match what the
    // file holds.
    static const std::string name = cp936("配置名");
    return name;
}

constexpr std::string_view kWorkbookFolderKey = "lastdir";

// The user's configuration folder is made on the first save; the program's own folder is
// there already.
bool make_folder_of(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // A bare file name has an empty parent, which is the current folder and needs no making.
    if (folder.empty() || std::filesystem::exists(folder, ec)) return true;
    return user_dirs::make_folders(folder);
}

// The value the file holds for a folder, when reading it back gives the same folder.
std::optional<std::string> stored_folder(const std::filesystem::path& folder) {
    const std::string utf8 = folder.string();
    if (utf8.empty() || folder.is_relative()) return std::nullopt;
    std::string stored = utf8_to_cp936(utf8);
    // A folder that code page 936 cannot spell would come back as another path, so it is not
    // stored.
    if (cp936_to_utf8(stored) != utf8) return std::nullopt;
    // Written into empty content and read back, so a value the reader would change is refused.
    // Examples are one ending in a blank, which gets trimmed, or one longer than value_buffer_size
    // - 1 bytes, which gets cut.
    const std::string line = ini::set_value({}, section(), kWorkbookFolderKey, stored);
    if (ini::find_value(line, section(), kWorkbookFolderKey) != stored) return std::nullopt;
    return stored;
}

}  // namespace

std::string settings_file_path(const std::string& program_dir) {
    return program_dir + "/post.ini";
}

SettingsValues read_settings_file(const std::string& path) {
    auto stored = ini::read_values(
        path, section(),
        {"name", "pw", "aid", "time", kWorkbookFolderKey, "grace", "jitter", "quiet"});
    SettingsValues values;
    values.name = stored[0].value_or(std::string());
    values.pw = stored[1].value_or(std::string());
    if (secret::is_sealed(values.pw)) {
        // A value sealed under another account's key cannot be opened: the field stays empty.
        auto opened = secret::open(values.pw);
        // Lets the caller tell a password that could not be opened from no password at all.
        values.pw_unreadable = !opened;
        values.pw = opened.value_or(std::string());
    }
    values.aid = stored[2].value_or(std::string());
    values.time = stored[3].value_or(std::string());
    if (stored[4] && !stored[4]->empty()) {
        std::filesystem::path folder(cp936_to_utf8(*stored[4]));
        if (folder.is_absolute()) values.workbook_folder = std::move(folder);
    }
    values.grace = stored[5].value_or(std::string());
    values.jitter = stored[6].value_or(std::string());
    values.quiet = stored[7].value_or(std::string());
    return values;
}

bool write_settings_file(const std::string& path, const SettingsValues& values) {
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    entries.emplace_back("name", values.name);
    const auto sealed = secret::seal(values.pw);
    // When no key can be had, pw is left out, so the file keeps whatever pw it held and never gets
    // the password in the clear.
    if (sealed) entries.emplace_back("pw", *sealed);
    entries.emplace_back("aid", values.aid);
    entries.emplace_back("time", values.time);
    return make_folder_of(path) && ini::write_values(path, section(), entries);
}

bool write_schedule_settings(const std::string& path, const SettingsValues& values) {
    return make_folder_of(path) &&
           ini::write_values(
               path, section(),
               {{"grace", values.grace}, {"jitter", values.jitter}, {"quiet", values.quiet}});
}

bool remember_workbook_folder(const std::string& path, const std::filesystem::path& folder) {
    const auto stored = stored_folder(folder);
    return stored && make_folder_of(path) &&
           ini::write_value(path, section(), kWorkbookFolderKey, *stored);
}

}  // namespace pushdesk
