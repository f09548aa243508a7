/*
 * Handles the link's look and clicks: a press turns the text red, and a release turns it back to
 * blue before deciding whether to open anything.
 */
#include "URLLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

TURLLabel::TURLLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    SetColour(Qt::blue);
}

void TURLLabel::SetColour(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void TURLLabel::mousePressEvent(QMouseEvent* event) {
    SetColour(Qt::red);
    event->accept();
}

void TURLLabel::mouseReleaseEvent(QMouseEvent* event) {
    SetColour(Qt::blue);
    event->accept();
    // Dragging off the label before letting go calls the click off.
    if (!rect().contains(event->position().toPoint())) return;
    QDesktopServices::openUrl(QUrl::fromUserInput(URL.isEmpty() ? text() : URL));
}
