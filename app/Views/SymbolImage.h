#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <optional>
#include <string_view>

class QPainter;

namespace vtl {

// System symbols by name, drawn with glyphs of the Material Icons font, or drawn here where the
// font has no picture of what the name says. Names are looked up in one fixed table; an
// unknown name draws nothing.
class SymbolImage {
  public:
    SymbolImage() = delete;

    static constexpr const char* kFontPath =
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

    // Whether the table has the name.
    static bool isKnown(std::string_view name);
    // The font glyph of a symbol name; nothing for a name outside the table or a drawn symbol.
    static std::optional<char16_t> glyph(std::string_view name);
    // Every name of the table (for tests and the settings pickers).
    static std::size_t tableSize();
    static std::string_view nameAt(std::size_t index);

    // Whether the icon font could be loaded; without it symbols draw nothing.
    static bool fontAvailable();
    static QFont font(qreal pixelSize);

    // Draws the symbol centred in `rect`, sized to its shorter side. Returns false when
    // nothing was drawn (unknown name, or a glyph without the font).
    static bool draw(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);
    static QPixmap pixmap(std::string_view name, int pixelSize, const QColor& color, qreal dpr = 1.0);
    static QIcon icon(std::string_view name, int pixelSize, const QColor& color);

  private:
    static const QString& family();
};

}  // namespace vtl
