/*
 * Shows failures to the user and prepares start-up. An exception that escapes an event handler is
 * caught in notify, which passes its text through ShowErrorBox and ErrorBoxText to a modal box.
 * DropUnusableSettingsFile applies the same text rule but returns the result, because main calls
 * it before the application object exists.
 */
#include "AppCore.h"

#include <QMessageBox>
#include <exception>

#include "AppSettings.h"
#include "Errors.h"
#include "IniFile.h"

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // Compared as unsigned, so that the last byte of a UTF-8 letter (0x80 and up) counts as above
    // "."; as a signed char it would be negative.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

void ShowErrorBox(std::string_view message) {
    const std::string text = ErrorBoxText(message);
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(AppTitle),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

std::string DropUnusableSettingsFile() {
    try {
        // The text read is discarded: the call is made for the exception it may throw.
        ReadProfileText(IniFileName);
        return "";
    } catch (const EFileError& e) {
        IniFileName.clear();
        return ErrorBoxText(e.what()) + "\nThe window starts with default settings and stores none.";
    }
}

QPalette DarkPalette() {
    const QColor window(53, 53, 53), base(42, 42, 42), text(230, 230, 230), faint(128, 128, 128);
    const QColor highlight(42, 130, 218);
    QPalette p(text, window, window.lighter(150), window.darker(200), window.darker(150), text, Qt::white,
               base, window);
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, faint);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight.lighter(130));
    // Setting a role without a group sets it in all groups, so the Disabled colours must come
    // after the general ones.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, faint);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    return p;
}

TRowferryApplication::TRowferryApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // No display name: the platform would append it to every window's caption.
    setApplicationName("rowferry");
}

bool TRowferryApplication::notify(QObject* receiver, QEvent* event) {
    // Handlers report failures by throwing; one failed handler must not end the program.
    try {
        return QApplication::notify(receiver, event);
    } catch (const ECancelledByUser&) {
        // the user knows: nothing to show
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    } catch (...) {
        ShowErrorBox("Unknown error");
    }
    // Reached only after a caught exception: Qt is told that the event was not handled.
    return false;
}
