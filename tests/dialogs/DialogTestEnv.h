#pragma once
// Shared by the dialog tests: the program's application object, a private settings file,
// and a way to act inside a modal dialog's own event loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "AppCore.h"
#include "AppSettings.h"

// One application object for the whole test program, as the program runs: an error that
// escapes a handler is shown in the error box.
class DialogTestApp : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "rowferry";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<TRowferryApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<TRowferryApplication> app_;
};
inline ::testing::Environment* const dialogTestApp = ::testing::AddGlobalTestEnvironment(new DialogTestApp);

// A settings file of its own in a fresh temporary folder, removed at the end.
class TempSettings {
public:
    TempSettings() {
        char pattern[] = "/tmp/rowferry-dialogs.XXXXXX";
        dir_ = mkdtemp(pattern);
        IniFileName = (dir_ / "rowferry.INI").string();
    }
    ~TempSettings() {
        IniFileName.clear();
        std::filesystem::remove_all(dir_);
    }
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// Calls act with the modal window of type W once it is shown, from inside its own event
// loop. Keep the result alive until that window has closed. When no such window shows up
// within a few seconds, the test fails and whatever modal window is open is closed, so a
// wrong window never leaves the test waiting.
template <class W>
[[nodiscard]] std::unique_ptr<QTimer> WhenModal(std::function<void(W*)> act) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(2);
    QTimer* t = timer.get();
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(t, &QTimer::timeout, [t, act, waited] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* w = dynamic_cast<W*>(modal); w && w->isVisible()) {
            t->stop();
            act(w);
        } else if (waited->elapsed() > 10000) {
            t->stop();
            ADD_FAILURE() << "the expected modal window did not show; open instead: "
                          << (modal ? modal->metaObject()->className() : "none");
            if (modal) modal->close();
        }
    });
    timer->start();
    return timer;
}

// The button of a window whose caption is text (access-key "&" ignored); fails the test
// when there is none.
inline QAbstractButton* Button(QWidget* window, const QString& text) {
    for (auto* b : window->findChildren<QAbstractButton*>()) {
        if (b->text().remove(u'&') == text) return b;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Takes the addresses that would open in the desktop's browser for one scheme, for as long
// as it lives, so that no browser starts.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    explicit UrlCatcher(const QString& scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(scheme_); }

    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened << url; }

private:
    QString scheme_;
};
