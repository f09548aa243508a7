/*
 * Sends simulated mouse events to a link label and checks its text colour and the addresses that
 * the catcher has recorded.
 */
#include <QTest>

#include "DialogTestEnv.h"
#include "URLLabel.h"

namespace {

QColor TextColour(const QLabel& label) { return label.palette().color(QPalette::WindowText); }

}  // namespace

TEST(URLLabel, RedWhilePressedAndOpensWhenReleasedInside) {
    UrlCatcher browser("https");
    TURLLabel label("Our web page");
    label.URL = "https://www.norvik.example/manuals";
    // The size decides what counts as inside: x = 10 lies within the width of 120, x = 200 beyond
    // it.
    label.resize(120, 20);
    label.show();
    EXPECT_EQ(TextColour(label), QColor(Qt::blue));
    EXPECT_TRUE(label.font().underline());

    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(TextColour(label), QColor(Qt::red));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(200, 10));  // let go outside: nothing opens
    EXPECT_EQ(TextColour(label), QColor(Qt::blue));
    EXPECT_TRUE(browser.opened.isEmpty());

    // The list was still empty after the release outside, so its single entry below comes from
    // this click alone.
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(TextColour(label), QColor(Qt::blue));
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl("https://www.norvik.example/manuals")});
}

TEST(URLLabel, WithoutAnAddressItOpensItsText) {
    UrlCatcher browser("https");
    // URL stays unset, so the expected address can come only from the text.
    TURLLabel label("https://www.norvik.example/");
    label.resize(200, 20);
    label.show();
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl("https://www.norvik.example/")});
}
