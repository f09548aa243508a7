#pragma once
// A link label: blue, underlined text that opens its address in the desktop's browser.
#include <QLabel>

class TURLLabel : public QLabel {
    Q_OBJECT

public:
    explicit TURLLabel(const QString& text, QWidget* parent = nullptr);

    // The address opened; when empty, the label's text is opened instead.
    QString URL;

protected:
    // Red while a mouse button is held down on the label; the address opens when the
    // button is released inside it, and the text turns blue again.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetColour(const QColor& colour);
};
