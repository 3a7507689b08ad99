/*
 * Converts between QString's UTF-16 and code page 936 bytes through the program's own converter,
 * not a Qt codec.
 */
#include "app/qt_text.h"

#include "text/codepage.h"

namespace pushdesk {

QString from_cp936(std::string_view bytes) {
    const std::u16string units = cp936_to_utf16(bytes);
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

std::string to_cp936(const QString& text) {
    // text.size() counts UTF-16 units, the same length as the utf16() buffer.
    return utf16_to_cp936(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                              static_cast<std::size_t>(text.size())));
}

}  // namespace pushdesk
