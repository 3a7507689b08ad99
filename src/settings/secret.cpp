#include "settings/secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/user_dirs.h"

namespace pushdesk::secret {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

enum class KeyState { usable, missing, damaged, unavailable };

bool trusted(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0600 &&
           info.st_size == static_cast<off_t>(crypto_secretbox_KEYBYTES);
}

// Only a regular file of this user, mode 0600, of the key's size is a key. The file is
// looked at before it is opened, and opened without following a link or waiting on a FIFO.
KeyState read_key(const std::string& path, Key& key) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        return errno == ENOENT ? KeyState::missing : KeyState::unavailable;
    }
    if (!trusted(before)) return KeyState::damaged;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return KeyState::missing;
        return errno == ELOOP ? KeyState::damaged : KeyState::unavailable;
    }
    // Swapped between the look and the open: judge what was opened.
    struct stat after {};
    KeyState state = KeyState::damaged;
    if (::fstat(fd, &after) == 0 && after.st_dev == before.st_dev &&
        after.st_ino == before.st_ino && trusted(after)) {
        std::size_t done = 0;
        while (done < key.size()) {
            const ssize_t n = ::read(fd, key.data() + done, key.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        unsigned char extra = 0;
        if (done == key.size() && ::read(fd, &extra, 1) == 0) state = KeyState::usable;
    }
    ::close(fd);
    return state;
}

bool make_key(const std::string& path, Key& key) {
    if (!user_dirs::make_folders(std::filesystem::path(path).parent_path())) return false;
    randombytes_buf(key.data(), key.size());
    // Never over a key another start made meanwhile: then that one is used.
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    switch (atomic_file::create_new(path, bytes, 0600)) {
        case atomic_file::Created::made:
            return true;
        case atomic_file::Created::already_there:
            return read_key(path, key) == KeyState::usable;
        case atomic_file::Created::failed:
            break;
    }
    return false;
}

bool load_key(Key& key, bool create) {
    const UserPath where = key_path();
    // Without the user's folders there is no key: never one in a guessed place.
    if (sodium_init() < 0 || !where) return false;
    const std::string path = where.path().string();
    switch (read_key(path, key)) {
        case KeyState::usable:
            return true;
        case KeyState::unavailable:
            return false;
        case KeyState::missing:
            return create && make_key(path, key);
        case KeyState::damaged:
            // Kept aside rather than deleted: it may still be the user's only copy.
            if (!create || ::rename(path.c_str(), (path + ".bad").c_str()) != 0) return false;
            return make_key(path, key);
    }
    return false;
}

}  // namespace

UserPath key_path() {
    return user_dirs::config_folder() / "secret.key";
}

bool is_sealed(std::string_view stored) {
    return stored.substr(0, mark.size()) == mark;
}

std::optional<std::string> seal(std::string_view plain) {
    KeyHolder holder;
    if (!load_key(holder.key, true)) return std::nullopt;
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          holder.key.data());
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(box.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), variant);
    text.resize(text.size() - 1);  // the encoder's NUL
    return std::string(mark) + text;
}

std::optional<std::string> open(std::string_view stored) {
    if (!is_sealed(stored)) return std::nullopt;
    const std::string_view text = stored.substr(mark.size());
    std::vector<unsigned char> box(text.size() + 1);  // never empty: the decoder wants memory
    std::size_t box_size = 0;
    if (sodium_init() < 0 ||
        sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &box_size,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        box_size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    KeyHolder holder;
    if (!load_key(holder.key, false)) return std::nullopt;
    const std::size_t cipher_size = box_size - crypto_secretbox_NONCEBYTES;
    std::string plain(cipher_size - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES, cipher_size,
                                   box.data(), holder.key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace pushdesk::secret
