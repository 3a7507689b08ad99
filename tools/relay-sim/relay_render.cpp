/*
 * Turns text or a number into PNG bytes for the simulator's picture routes. Each function paints
 * into an in-memory image under render_mutex and encodes it with to_png. Both return an empty
 * string when no QGuiApplication exists, and the routes in relay_sim.cpp answer 503 when they get
 * that empty result.
 */
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <mutex>

#include "relay_sim.h"

namespace pushdesk::relaysim {

namespace {

// Painting text touches the font database, which wants one painter at a time here.
std::mutex render_mutex;

// Encodes the image as PNG into a QByteArray-backed buffer, so no file is touched, and copies
// those bytes into a std::string.
std::string to_png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QFont body_font(int pixels) {
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

std::string render_text_png(const std::string& utf8_text) {
    if (QGuiApplication::instance() == nullptr) return {};
    std::lock_guard lock(render_mutex);
    // Only CRLF separates lines here, so a bare LF stays inside its line and is drawn as part of
    // it.
    const QStringList lines =
        QString::fromUtf8(utf8_text.data(), static_cast<qsizetype>(utf8_text.size()))
            .split(QStringLiteral("\r\n"));
    const QFont font = body_font(18);
    const QFontMetrics metrics(font);
    const int margin = 24;
    int width = 440;
    for (const QString& line : lines) {
        width = std::max(width, metrics.horizontalAdvance(line) + 2 * margin);
    }
    const int line_height = metrics.lineSpacing() + 4;
    const int height = 2 * margin + line_height * static_cast<int>(lines.size());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0xfb, 0xfa, 0xf5));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    // The first baseline sits one ascent below the top margin, so the tops of the glyphs start at
    // the margin.
    int y = margin + metrics.ascent();
    for (const QString& line : lines) {
        painter.drawText(margin, y, line);
        y += line_height;
    }
    painter.end();
    return to_png(image);
}

std::string render_sample_png(int number) {
    if (QGuiApplication::instance() == nullptr) return {};
    std::lock_guard lock(render_mutex);
    QImage image(320, 200, QImage::Format_RGB32);
    // The hue moves 67 degrees per number, wrapping at 360: sample 1 gets hue 67, and sample 6
    // gets 402 mod 360 = 42.
    image.fill(QColor::fromHsv((number * 67) % 360, 120, 230));
    QPainter painter(&image);
    painter.setFont(body_font(48));
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("图片 %1").arg(number));
    painter.end();
    return to_png(image);
}

}  // namespace pushdesk::relaysim
