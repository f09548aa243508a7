#include <gtest/gtest.h>

#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "AppCore.h"
#include "AppSettings.h"

TEST(AppCore, ErrorBoxTextAddsAFullStopAfterLettersAndDigits) {
    struct Case {
        std::string message, text;
    };
    const Case cases[] = {
        {"Unable to write to /x/s.INI", "Unable to write to /x/s.INI."},
        {"Done.", "Done."},
        {"Invalid value (5)", "Invalid value (5)"},  // ")" has a code below "."
        {"Key violation", "Key violation."},
        {"count 9", "count 9."},
        {"ends in comma,", "ends in comma,"},
        {"ends in slash/", "ends in slash/."},  // "/" is just above "."
        {"quoted 'x'", "quoted 'x'"},
        {"caf\xC3\xA9", "caf\xC3\xA9."},  // a byte above 127 counts as above "."
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.text) << c.message;
}

// A settings file that cannot be one (a device, a huge file) is not used: the window
// starts with default settings, stores none, and says why.
TEST(AppCore, AnUnusableSettingsFileIsDroppedWithItsReason) {
    const std::string usable = ::testing::TempDir() + "rowferry-usable.INI";
    std::ofstream(usable) << "[orders]\nEditable=1\n";
    const std::pair<std::string, std::string> cases[] = {
        {usable, ""},
        {::testing::TempDir() + "rowferry-missing.INI", ""},
        {"/dev/zero",
         "The file /dev/zero is not used: it has a line longer than 1 MB.\n"
         "The window starts with default settings and stores none."},
    };
    for (const auto& [file, message] : cases) {
        IniFileName = file;
        EXPECT_EQ(DropUnusableSettingsFile(), message) << file;
        EXPECT_EQ(IniFileName, message.empty() ? file : "") << file;
    }
    IniFileName.clear();
    std::remove(usable.c_str());
}

namespace {

// A widget whose handler fails the way handlers of this program do: by throwing.
class ThrowingWidget : public QWidget {
protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("Unable to write to /nowhere/s.INI");
        return QWidget::event(e);
    }
};

}  // namespace

TEST(AppCore, AnUncaughtErrorIsShownAndTheProgramGoesOn) {
    int argc = 1;
    char name[] = "rowferry";
    char* argv[] = {name, nullptr};
    TRowferryApplication app(argc, argv);
    // Windows show their own captions alone, with no program name appended.
    EXPECT_EQ(QApplication::applicationDisplayName(), QString("rowferry"));

    ThrowingWidget widget;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    int boxes = 0;
    // The box is modal: look at it from inside its own event loop, then press OK.
    std::function<void()> inspect = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, inspect);
            return;
        }
        ++boxes;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(box->standardButton(buttons[0]), QMessageBox::Ok);
        buttons[0]->click();
    };
    QTimer::singleShot(0, inspect);
    QEvent event(QEvent::User);
    EXPECT_FALSE(QApplication::sendEvent(&widget, &event));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(title, QString("Norvik's Rowferry"));
    EXPECT_EQ(text, QString("Unable to write to /nowhere/s.INI."));
    EXPECT_EQ(icon, QMessageBox::Critical);

    // A slot behind a signal fails the same way (a button's click handler), and the
    // button still works afterwards.
    QPushButton button("Export");
    button.resize(80, 30);
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        if (++clicks == 1) throw std::runtime_error("Table is read only (no key)");
    });
    auto click = [&] {
        const QPointF at(10, 10);
        QMouseEvent press(QEvent::MouseButtonPress, at, button.mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, button.mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &press);
        QApplication::sendEvent(&button, &release);
    };
    QTimer::singleShot(0, inspect);
    click();
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(text, QString("Table is read only (no key)"));
    click();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(boxes, 2);

    // The event loop keeps running after the error.
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        QApplication::quit();
    });
    app.exec();
    EXPECT_TRUE(ran);
}
