#pragma once
// The application object of the GUI tests (offscreen), made once per test program.
#include <QApplication>

namespace guienv {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "rowferry-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
    (void)app;
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace guienv
