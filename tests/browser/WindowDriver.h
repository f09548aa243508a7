#pragma once
// Drives a real window the way a user does: menus opened and items chosen by mouse
// clicks, found by their captions; modal dialogs answered from inside their own event
// loops. Shared by the window's tests, its benchmark and the README's screenshot.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <stdexcept>
#include <string>

namespace windriver {

// A caption as the user reads it: without hot-key markers.
inline QString Plain(const QString& caption) {
    QString s = caption;
    return s.remove('&');
}

inline QAction* FindIn(const QList<QAction*>& actions, const QString& caption) {
    for (QAction* a : actions) {
        if (!a->isSeparator() && Plain(a->text()) == caption) return a;
    }
    return nullptr;
}

// The menu item at the end of path ("File", "FileOperations", "Export"), or nullptr.
inline QAction* FindMenuItem(QMainWindow& window, const QStringList& path) {
    QList<QAction*> level = window.menuBar()->actions();
    QAction* found = nullptr;
    for (const QString& caption : path) {
        found = FindIn(level, caption);
        if (!found) return nullptr;
        level = found->menu() ? found->menu()->actions() : QList<QAction*>();
    }
    return found;
}

// Waits until cond holds, at most ms; false when it never did.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// Makes window the active window again, as a desktop does when a menu or dialog closes;
// the offscreen platform leaves that to the caller (and may hand the activation to a
// closing menu once more, so this waits for it to settle).
inline void Activate(QWidget& window) {
    for (int attempt = 0; attempt < 20 && QApplication::activeWindow() != &window; ++attempt) {
        window.activateWindow();
        QTest::qWait(20);
    }
    if (QApplication::activeWindow() != &window) throw std::runtime_error("the window did not become active");
}

// Opens the menus of path with mouse clicks and clicks its last item. Raises when an
// item is missing, hidden or disabled, or a menu does not open.
inline void ChooseMenu(QMainWindow& window, const QStringList& path) {
    QMenuBar* bar = window.menuBar();
    QAction* item = FindIn(bar->actions(), path.front());
    if (!item || !item->isVisible() || !item->isEnabled())
        throw std::runtime_error("menu " + path.front().toStdString() + " cannot be chosen");
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(item).center());
    for (qsizetype i = 1; i < path.size(); ++i) {
        QMenu* menu = item->menu();
        if (!menu || !WaitFor([menu] { return menu->isVisible(); }))
            throw std::runtime_error("menu " + path[i - 1].toStdString() + " did not open");
        item = FindIn(menu->actions(), path[i]);
        if (!item || !item->isVisible() || !item->isEnabled())
            throw std::runtime_error("menu item " + path[i].toStdString() + " cannot be chosen");
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }
    if (item->menu()) throw std::runtime_error("menu item " + path.back().toStdString() + " is a submenu");
    // The offscreen platform leaves a closed menu the active window; a desktop gives the
    // activation back to the window, as this does.
    if (!QApplication::activeModalWidget() && window.isVisible()) {
        WaitFor([] { return !QApplication::activePopupWidget(); });
        Activate(window);
    }
}

// Answers the next modal dialog that answer takes (it returns false to leave one alone),
// from inside the dialog's event loop, for as long as the object lives and at most ms:
// create it before the step that opens the dialog. Answered() tells whether one came.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<bool(QWidget*)> answer, int ms = 10000) : timer_(new QTimer) {
        clock_.start();
        QObject::connect(timer_, &QTimer::timeout, [this, answer, ms] {
            QWidget* modal = QApplication::activeModalWidget();
            // Laid out and on screen, so that clicks land on its buttons.
            const bool ready = modal && modal->isVisible() && modal->windowHandle() &&
                               modal->windowHandle()->isExposed() && QApplication::activeWindow() == modal;
            if (ready && modal != declined_) {
                if (answer(modal)) {
                    timer_->stop();
                    answered_ = true;
                    return;
                }
                declined_ = modal;
            }
            if (clock_.elapsed() >= ms) timer_->stop();
        });
        timer_->start(5);
    }
    ~ModalAnswer() { delete timer_; }
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;
    bool Answered() const { return answered_; }

private:
    QTimer* timer_;
    QElapsedTimer clock_;
    QWidget* declined_ = nullptr;
    bool answered_ = false;
};

}  // namespace windriver
