#pragma once
// The application object of the GUI tests (offscreen), made once per test program. As the
// program's own application does, it takes an exception that escapes an event handler
// and keeps its message (where the program shows it in its error box).
#include <QApplication>
#include <string>

namespace guienv {

class TestApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            LastError = e.what();
            return false;
        }
    }
    std::string LastError;  // the message of the last exception a handler raised
};

inline TestApplication& App() {
    static int argc = 1;
    static char name[] = "rowferry-test";
    static char* argv[] = {name, nullptr};
    static TestApplication* app = new TestApplication(argc, argv);
    return *app;
}

}  // namespace guienv
