/*
 * Draws small pictures as vectors on a canvas of 16 by 16 units and gathers them, at five pixel
 * sizes, into one QIcon. Glyph calls Render for each size, Render scales a fresh painter to it,
 * and Paint picks the shapes, with shared helpers for the recurring ones. Coordinates are
 * therefore canvas units, not pixels. Later shapes cover earlier ones, so the order of the drawing
 * calls matters. QPixmap needs the application object, so Glyph must not run in a static
 * initialiser.
 */
#include "Glyphs.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace {

const QColor Ink(40, 40, 48);
const QColor Go(24, 128, 40);
const QColor Stop(192, 32, 32);
const QColor Funnel(32, 96, 176);

// fillPath uses neither the painter's pen nor its brush, so callers may set those freely for their
// own strokes.
void Triangle(QPainter& p, QPointF a, QPointF b, QPointF c, const QColor& fill) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.fillPath(path, fill);
}

// From y 8 down the funnel reaches no further right than x 8.5, leaving the lower right for the
// mark drawn over it.
void DrawFunnel(QPainter& p) {
    QPainterPath path;
    path.moveTo(1, 2);
    path.lineTo(13, 2);
    path.lineTo(8.5, 8);
    path.lineTo(8.5, 14);
    path.lineTo(5.5, 12.5);
    path.lineTo(5.5, 8);
    path.closeSubpath();
    p.fillPath(path, Funnel);
}

// A circular arrow turning clockwise, centred on (cx, cy).
void DrawTurn(QPainter& p, double cx, double cy, double r, const QColor& colour) {
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Angles are sixteenths of a degree, counter-clockwise from three o'clock: the arc covers 100
    // to 370 degrees, open from 10 to 100 at the upper right. The arrowhead sits at its start,
    // near the top, and points right into that gap.
    p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), 100 * 16, 270 * 16);
    Triangle(p, {cx - 0.5, cy - r - 2.6}, {cx + 2.8, cy - r}, {cx - 0.5, cy - r + 2.6}, colour);
}

void DrawLetters(QPainter& p, const char* top, const char* bottom) {
    QFont f = QApplication::font();
    // In canvas units, as the painter is scaled: a 32 pixel icon gets letters of 14 pixels.
    f.setPixelSize(7);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Ink);
    p.drawText(QRectF(0, 0, 8, 8), Qt::AlignCenter, top);
    p.drawText(QRectF(0, 8, 8, 8), Qt::AlignCenter, bottom);
    p.fillRect(QRectF(10.5, 1, 1.6, 10), Ink);
    // The head starts at y 10 and the shaft ends at 11, so the overlap leaves no antialiased seam.
    Triangle(p, {8, 10}, {14.6, 10}, {11.3, 15}, Ink);
}

void Paint(QPainter& p, TGlyph g) {
    // A value without a case here draws nothing and yields a transparent icon.
    switch (g) {
        case TGlyph::Exit:
            p.setPen(QPen(Ink, 1.2));
            p.setBrush(QColor(232, 222, 200));
            p.drawRect(QRectF(2.5, 1.5, 7, 13));
            p.fillRect(QRectF(7, 7.5, 6, 1.8), Stop);
            Triangle(p, {11, 4.6}, {15.5, 8.4}, {11, 12.2}, Stop);
            break;
        case TGlyph::FilterReset:
            DrawFunnel(p);
            DrawTurn(p, 12, 11.5, 3, Go);
            break;
        case TGlyph::FilterClear:
            DrawFunnel(p);
            p.setPen(QPen(Stop, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(10, 9), QPointF(15, 14));
            p.drawLine(QPointF(15, 9), QPointF(10, 14));
            break;
        case TGlyph::SortAscending:
            DrawLetters(p, "A", "Z");
            break;
        case TGlyph::SortDescending:
            DrawLetters(p, "Z", "A");
            break;
        case TGlyph::NavFirst:
            p.fillRect(QRectF(3, 3, 2, 10), Ink);
            Triangle(p, {12, 3}, {12, 13}, {6, 8}, Ink);
            break;
        case TGlyph::NavPrior:
            Triangle(p, {11, 3}, {11, 13}, {5, 8}, Ink);
            break;
        case TGlyph::NavNext:
            Triangle(p, {5, 3}, {5, 13}, {11, 8}, Ink);
            break;
        // NavFirst mirrored about x 8: its bar at 3 to 5 becomes 11 to 13.
        case TGlyph::NavLast:
            Triangle(p, {4, 3}, {4, 13}, {10, 8}, Ink);
            p.fillRect(QRectF(11, 3, 2, 10), Ink);
            break;
        case TGlyph::NavInsert:
            p.fillRect(QRectF(7, 3, 2, 10), Ink);
            p.fillRect(QRectF(3, 7, 10, 2), Ink);
            break;
        case TGlyph::NavDelete:
            p.fillRect(QRectF(3, 7, 10, 2), Ink);
            break;
        case TGlyph::NavEdit:
            Triangle(p, {3, 12}, {13, 12}, {8, 5}, Ink);
            break;
        case TGlyph::NavPost:
            p.setPen(QPen(Go, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({{3, 8.5}, {6.5, 12}, {13, 4}}));
            break;
        case TGlyph::NavCancel:
            p.setPen(QPen(Stop, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        case TGlyph::NavRefresh:
            DrawTurn(p, 8, 8.5, 4.5, Ink);
            break;
        case TGlyph::Program:
            // A table on a blue ground: the program browses tables.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 94, 168));
            p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
            p.fillRect(QRectF(3, 3.5, 10, 9), Qt::white);
            p.fillRect(QRectF(3, 3.5, 10, 2.5), QColor(0, 200, 0));
            p.setPen(QPen(QColor(30, 94, 168), 0.7));
            // The first line runs along the lower edge of the green heading, 3.5 + 2.5 = 6.
            for (double y : {6.0, 8.2, 10.4}) p.drawLine(QPointF(3, y), QPointF(13, y));
            p.drawLine(QPointF(6.5, 3.5), QPointF(6.5, 12.5));
            break;
    }
}

QPixmap Render(TGlyph g, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Size 24 gives a factor of 1.5.
    p.scale(size / 16.0, size / 16.0);
    Paint(p, g);
    return pm;
}

}  // namespace

QIcon Glyph(TGlyph glyph) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        const QPixmap normal = Render(glyph, size);
        icon.addPixmap(normal);
        // Disabled: faded, so that a button that does nothing does not look as if it would.
        QPixmap faded(normal.size());
        // A new pixmap's pixels are undefined until filled.
        faded.fill(Qt::transparent);
        QPainter p(&faded);
        p.setOpacity(0.3);
        p.drawPixmap(0, 0, normal);
        // Painting must end before the icon takes its copy of the pixmap.
        p.end();
        icon.addPixmap(faded, QIcon::Disabled);
    }
    return icon;
}
