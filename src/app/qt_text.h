// The widgets' edge: Qt holds UTF-16, the program's texts are code page 936 bytes.
// Everything goes through our own converter, never Qt's GBK codec.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace pushdesk {

QString from_cp936(std::string_view bytes);
std::string to_cp936(const QString& text);

}  // namespace pushdesk
