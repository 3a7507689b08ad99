#include "settings/settings_file.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/ini.h"
#include "settings/secret.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

const std::string& section() {
    static const std::string name = cp936("配置名");
    return name;
}

}  // namespace

std::string settings_file_path(const std::string& program_dir) {
    return program_dir + "/post.ini";
}

SettingsValues read_settings_file(const std::string& path) {
    auto stored = ini::read_values(path, section(), {"name", "pw", "aid", "time"});
    SettingsValues values;
    values.name = stored[0].value_or(std::string());
    values.pw = stored[1].value_or(std::string());
    if (secret::is_sealed(values.pw)) {
        // A value sealed under another account's key cannot be opened: the field stays empty.
        values.pw = secret::open(values.pw).value_or(std::string());
    }
    values.aid = stored[2].value_or(std::string());
    values.time = stored[3].value_or(std::string());
    return values;
}

bool write_settings_file(const std::string& path, const SettingsValues& values) {
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    entries.emplace_back("name", values.name);
    const auto sealed = secret::seal(values.pw);
    if (sealed) entries.emplace_back("pw", *sealed);
    entries.emplace_back("aid", values.aid);
    entries.emplace_back("time", values.time);
    return ini::write_values(path, section(), entries);
}

}  // namespace pushdesk
