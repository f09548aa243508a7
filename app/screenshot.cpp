// Opens the real window on an alias and table through its menus and saves a picture of
// it: rowferry_screenshot [--dark] OUT.png ALIAS TABLE [SETTINGS]; ALIAS "-" takes the
// window as it starts, before any table is open. --dark takes it in the Fusion style
// with a dark palette; Qt's own options (-style NAME) choose another style.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTimer>
#include <QWindow>
#include <iostream>
#include <stdexcept>

#include "AppCore.h"
#include "AppSettings.h"
#include "TdlgMain.h"

namespace {

// Lets the events run for ms.
void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until the window is on screen, at most 5 s.
bool WaitExposed(QWidget& window) {
    QElapsedTimer clock;
    clock.start();
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) {
        if (clock.elapsed() > 5000) return false;
        RunEvents(10);
    }
    return true;
}

// Chooses the menu item at the end of path, found by the captions the user reads (without
// hot-key markers); raises when an item is missing or cannot be chosen.
void ChooseMenu(QMainWindow& window, const QStringList& path) {
    QList<QAction*> level = window.menuBar()->actions();
    QAction* item = nullptr;
    for (const QString& caption : path) {
        item = nullptr;
        for (QAction* a : level) {
            if (!a->isSeparator() && QString(a->text()).remove('&') == caption) item = a;
        }
        if (!item || !item->isVisible() || !item->isEnabled())
            throw std::runtime_error("menu item " + caption.toStdString() + " cannot be chosen");
        level = item->menu() ? item->menu()->actions() : QList<QAction*>();
    }
    if (!item || item->menu()) throw std::runtime_error("menu path ends in a submenu");
    item->trigger();
}

}  // namespace

int main(int argc, char** argv) {
    TRowferryApplication app(argc, argv);  // takes Qt's own options out of argv
    QStringList args = app.arguments().mid(1);
    const bool dark = args.removeAll("--dark") > 0;
    if (args.size() < 3) {
        std::cerr << "usage: rowferry_screenshot [--dark] OUT.png ALIAS TABLE [SETTINGS]\n";
        return 2;
    }
    if (dark) {
        QApplication::setStyle("Fusion");
        QApplication::setPalette(DarkPalette());
    }
    IniFileName = args.size() > 3 ? args[3].toStdString() : "/dev/null/none.INI";
    TdlgMain window;
    window.show();
    if (!WaitExposed(window)) return 1;
    try {
        if (args[1] != "-") {
            ChooseMenu(window, {"Aliases", "Find DB Aliases"});
            ChooseMenu(window, {"Aliases", "Select Alias", args[1]});
            ChooseMenu(window, {"Table", args[2]});
        }
    } catch (const std::exception& e) {
        std::cerr << "rowferry_screenshot: " << e.what() << "\n";
        return 1;
    }
    // Rows arrive from the background: give them time to be painted.
    RunEvents(1000);
    if (!window.grab().save(args[0])) {
        std::cerr << "rowferry_screenshot: cannot write " << args[0].toStdString() << "\n";
        return 1;
    }
    return 0;
}
