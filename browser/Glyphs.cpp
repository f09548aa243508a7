/*
 * Draws each picture as vector shapes in a square of 16 by 16 units, so one set of coordinates
 * serves every pixel size. An icon engine holds only which picture it stands for; when Qt asks it
 * for a pixmap or to paint, both requests end in scaledPixmap. That method works out the size in
 * device pixels, looks in the application-wide pixmap cache, and on a miss renders the shapes with
 * inks chosen from the current palette. The cache key must name everything the drawing depends on,
 * or an outdated picture would be served.
 */
#include "Glyphs.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <algorithm>

namespace {

// The colours of one drawing: the ink is the palette's text colour, so that the pictures
// read on a light tool bar and on a dark one alike; the signal colours are lighter on a
// dark one, where the light palette's would sink into the ground.
struct TInks {
    QColor Ink, Go, Stop, Funnel;
};

TInks InksFor(const QPalette& palette) {
    // Lightness runs from 0 to 255, so a window colour of 127 counts as dark and one of 128 as
    // light.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    if (dark)
        return {palette.color(QPalette::WindowText), QColor(96, 208, 112), QColor(255, 104, 96),
                QColor(112, 172, 255)};
    return {palette.color(QPalette::WindowText), QColor(24, 128, 40), QColor(192, 32, 32),
            QColor(32, 96, 176)};
}

// Filled without an outline: fillPath takes no notice of the painter's pen, so callers need not
// reset the one they drew with before.
void Triangle(QPainter& p, QPointF a, QPointF b, QPointF c, const QColor& fill) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.fillPath(path, fill);
}

// Keeps to the left and top of the square, with its spout ending at x = 8.5, so that the lower
// right corner is free for the sign drawn over it.
void DrawFunnel(QPainter& p, const QColor& colour) {
    QPainterPath path;
    path.moveTo(1, 2);
    path.lineTo(13, 2);
    path.lineTo(8.5, 8);
    path.lineTo(8.5, 14);
    path.lineTo(5.5, 12.5);
    path.lineTo(5.5, 8);
    path.closeSubpath();
    p.fillPath(path, colour);
}

// A circular arrow turning clockwise, centred on (cx, cy).
void DrawTurn(QPainter& p, double cx, double cy, double r, const QColor& colour) {
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counted counterclockwise from three o'clock. The arc
    // runs from 100 degrees through 270 more to 370, that is 10, which leaves a gap at the upper
    // right; the head at the top points into it.
    p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), 100 * 16, 270 * 16);
    Triangle(p, {cx - 0.5, cy - r - 2.6}, {cx + 2.8, cy - r}, {cx - 0.5, cy - r + 2.6}, colour);
}

void DrawLetters(QPainter& p, const char* top, const char* bottom, const QColor& ink) {
    QFont f = QApplication::font();
    // A size in pixels is in the painter's units and so grows with its scale; a size in points
    // would also depend on the device's resolution.
    f.setPixelSize(7);
    f.setBold(true);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QRectF(0, 0, 8, 8), Qt::AlignCenter, top);
    p.drawText(QRectF(0, 8, 8, 8), Qt::AlignCenter, bottom);
    p.fillRect(QRectF(10.5, 1, 1.6, 10), ink);
    // The arrow points down for both orders; only the letters change places.
    Triangle(p, {8, 10}, {14.6, 10}, {11.3, 15}, ink);
}

// Later shapes cover earlier ones, so the order within a case matters. Each drawing starts with a
// fresh painter, so pens and brushes set here reach no other picture. There is no default: a new
// glyph without a case would come out fully transparent.
void Paint(QPainter& p, TGlyph g, const TInks& inks) {
    switch (g) {
        case TGlyph::Exit:
            p.setPen(QPen(inks.Ink, 1.2));
            p.setBrush(QColor(232, 222, 200));
            p.drawRect(QRectF(2.5, 1.5, 7, 13));
            p.fillRect(QRectF(7, 7.5, 6, 1.8), inks.Stop);
            Triangle(p, {11, 4.6}, {15.5, 8.4}, {11, 12.2}, inks.Stop);
            break;
        case TGlyph::FilterReset:
            DrawFunnel(p, inks.Funnel);
            DrawTurn(p, 12, 11.5, 3, inks.Go);
            break;
        case TGlyph::FilterClear:
            DrawFunnel(p, inks.Funnel);
            p.setPen(QPen(inks.Stop, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(10, 9), QPointF(15, 14));
            p.drawLine(QPointF(15, 9), QPointF(10, 14));
            break;
        case TGlyph::SortAscending:
            DrawLetters(p, "A", "Z", inks.Ink);
            break;
        case TGlyph::SortDescending:
            DrawLetters(p, "Z", "A", inks.Ink);
            break;
        case TGlyph::NavFirst:
            p.fillRect(QRectF(3, 3, 2, 10), inks.Ink);
            Triangle(p, {12, 3}, {12, 13}, {6, 8}, inks.Ink);
            break;
        case TGlyph::NavPrior:
            Triangle(p, {11, 3}, {11, 13}, {5, 8}, inks.Ink);
            break;
        case TGlyph::NavNext:
            Triangle(p, {5, 3}, {5, 13}, {11, 8}, inks.Ink);
            break;
        case TGlyph::NavLast:
            Triangle(p, {4, 3}, {4, 13}, {10, 8}, inks.Ink);
            p.fillRect(QRectF(11, 3, 2, 10), inks.Ink);
            break;
        case TGlyph::NavInsert:
            p.fillRect(QRectF(7, 3, 2, 10), inks.Ink);
            p.fillRect(QRectF(3, 7, 10, 2), inks.Ink);
            break;
        case TGlyph::NavDelete:
            p.fillRect(QRectF(3, 7, 10, 2), inks.Ink);
            break;
        case TGlyph::NavEdit:
            Triangle(p, {3, 12}, {13, 12}, {8, 5}, inks.Ink);
            break;
        case TGlyph::NavPost:
            p.setPen(QPen(inks.Go, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({{3, 8.5}, {6.5, 12}, {13, 4}}));
            break;
        case TGlyph::NavCancel:
            p.setPen(QPen(inks.Stop, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        case TGlyph::NavRefresh:
            DrawTurn(p, 8, 8.5, 4.5, inks.Ink);
            break;
        case TGlyph::Program:
            // A table on a blue ground: the program browses tables.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 94, 168));
            p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
            p.fillRect(QRectF(3, 3.5, 10, 9), Qt::white);
            p.fillRect(QRectF(3, 3.5, 10, 2.5), QColor(0, 200, 0));
            p.setPen(QPen(QColor(30, 94, 168), 0.7));
            // The rule at 6.0 runs along the lower edge of the header band, which spans 3.5 to 6.
            for (double y : {6.0, 8.2, 10.4}) p.drawLine(QPointF(3, y), QPointF(13, y));
            p.drawLine(QPointF(6.5, 3.5), QPointF(6.5, 12.5));
            break;
    }
}

QPixmap Render(TGlyph g, int size, const TInks& inks, bool disabled) {
    QPixmap pm(size, size);
    // A new pixmap's content is undefined until filled, and the shapes leave much of the ground
    // uncovered.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled: faded, so that a button that does nothing does not look as if it would.
    if (disabled) p.setOpacity(0.35);
    // From here on one unit is size / 16 pixels: 1.5 at a size of 24.
    p.scale(size / 16.0, size / 16.0);
    Paint(p, g, inks);
    return pm;
}

// Draws the picture for the palette in force each time it is asked for, so that a
// palette changed while the program runs (a desktop switched to its dark style) is
// followed; drawings are cached per size, mode and palette.
class TGlyphEngine : public QIconEngine {
public:
    explicit TGlyphEngine(TGlyph glyph) : glyph_(glyph) {}
    QIconEngine* clone() const override { return new TGlyphEngine(glyph_); }
    QString key() const override { return QStringLiteral("rowferry-glyph"); }
    // The pictures are square, so the shorter side decides: 24 by 16 gives 16 by 16.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    // Sizes offered to those (a window manager) that ask before drawing; any size is drawn.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        // The side in device pixels, rounded to the nearest: 22 at a scale of 1.25 is 27.5 and
        // becomes 28. An empty or invalid size ends at zero or below and gives a null pixmap.
        const int side = static_cast<int>(std::min(size.width(), size.height()) * scale + 0.5);
        if (side <= 0) return {};
        const QPalette palette = QGuiApplication::palette();
        // The two palette colours suffice, as the signal colours follow from the window colour's
        // lightness. Modes other than Disabled share one drawing.
        const QString cacheKey = QStringLiteral("rowferry-glyph-%1-%2-%3-%4-%5")
                                     .arg(static_cast<int>(glyph_))
                                     .arg(side)
                                     .arg(mode == QIcon::Disabled ? 1 : 0)
                                     .arg(palette.color(QPalette::WindowText).rgba())
                                     .arg(palette.color(QPalette::Window).rgba());
        QPixmap pm;
        if (!QPixmapCache::find(cacheKey, &pm)) {
            pm = Render(glyph_, side, InksFor(palette), mode == QIcon::Disabled);
            QPixmapCache::insert(cacheKey, pm);
        }
        // Set after caching, on this copy only, so that one drawing of 32 pixels serves both 32 at
        // scale 1 and 16 at scale 2.
        pm.setDevicePixelRatio(scale);
        return pm;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap pm = scaledPixmap(rect.size(), mode, state, scale);
        // Back in logical units, as the painter's rectangle is. For a rectangle of 24 by 16 at
        // scale 2 the pixmap has 32 pixels a side, shows as 16 by 16, and is centred with 4 units
        // free on either side.
        QRect shown(QPoint(), pm.deviceIndependentSize().toSize());
        shown.moveCenter(rect.center());
        painter->drawPixmap(shown, pm);
    }

private:
    TGlyph glyph_;
};

}  // namespace

// The icon takes ownership of the engine and deletes it.
QIcon Glyph(TGlyph glyph) { return QIcon(new TGlyphEngine(glyph)); }
