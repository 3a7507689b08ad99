// The stored password: sealed with a random per-user key (libsodium secretbox) so the
// settings file never holds it in the clear.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/user_dirs.h"

namespace pushdesk::secret {

// Every sealed value starts with this mark; a plain password is anything else.
inline constexpr std::string_view mark = "$pdsk1$";

bool is_sealed(std::string_view stored);

// The sealed text form of `plain`, or nullopt when the key cannot be had. The key is used
// only when it is a regular file of this user with mode 0600 and the right size; any other
// file in its place is moved aside to secret.key.bad and a new key made.
std::optional<std::string> seal(std::string_view plain);

// The password inside a sealed value; nullopt when it was sealed with another key, was
// damaged, or there is no usable key (opening never moves or makes a key).
std::optional<std::string> open(std::string_view stored);

// <config home>/pushdesk/secret.key (base/user_dirs.h); missing, with the reason, when the
// user's folders cannot be found: then nothing is sealed or opened.
UserPath key_path();

}  // namespace pushdesk::secret
