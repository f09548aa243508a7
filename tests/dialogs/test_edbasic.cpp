/*
 * Checks the bare dialog frame: its size, its button bar and which ways of leaving it count as
 * acceptance. Each test prepares a WhenModal callback and then calls Execute(), which blocks until
 * the callback has closed the dialog and returns whether it was accepted.
 */
#include <QPushButton>
#include <QTest>

#include "DialogTestEnv.h"
#include "EdBasic.h"

TEST(DialogFrame, ButtonsStandCentredOnTheBar) {
    TdlgBasic dialog(nullptr);
    auto check = WhenModal<TdlgBasic>([](TdlgBasic* d) {
        EXPECT_EQ(d->windowTitle(), QString("Dialog"));
        EXPECT_EQ(d->size(), QSize(349, 299));
        EXPECT_EQ(d->minimumSize(), d->maximumSize()) << "the user cannot resize the frame";
        QAbstractButton* ok = Button(d, "OK");
        QAbstractButton* cancel = Button(d, "Cancel");
        ASSERT_TRUE(ok && cancel);
        EXPECT_EQ(ok->parentWidget()->geometry(), QRect(0, 268, 349, 31)) << "the bar along the bottom";
        // The two buttons of 75 pixels and the gap of 2 span 152 pixels, and (349 - 152) / 2 gives
        // 98, rounded down. The height works out as 3 + 25 + 3 = 31, the height of the bar.
        EXPECT_EQ(ok->geometry(), QRect(98, 3, 75, 25));
        EXPECT_EQ(cancel->geometry(), QRect(175, 3, 75, 25));
        EXPECT_FALSE(ok->icon().isNull());
        EXPECT_FALSE(cancel->icon().isNull());
        for (auto* b : {ok, cancel}) {
            auto* push = qobject_cast<QPushButton*>(b);
            // Either flag would let Enter press the button, and the frame is meant to ignore
            // Enter.
            EXPECT_FALSE(push->isDefault() || push->autoDefault()) << b->text().toStdString();
        }
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    EXPECT_FALSE(dialog.Execute());
}

TEST(DialogFrame, OnlyOkAccepts) {
    struct Case {
        const char* how;
        std::function<void(TdlgBasic*)> leave;
        bool accepted;
    };
    const Case cases[] = {
        {"OK", [](TdlgBasic* d) { QTest::mouseClick(Button(d, "OK"), Qt::LeftButton); }, true},
        {"Cancel", [](TdlgBasic* d) { QTest::mouseClick(Button(d, "Cancel"), Qt::LeftButton); }, false},
        {"Esc", [](TdlgBasic* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"close box", [](TdlgBasic* d) { d->close(); }, false},
        {"Enter",
         [](TdlgBasic* d) {
             QTest::keyClick(d, Qt::Key_Return);  // no default button: Enter closes nothing
             EXPECT_TRUE(d->isVisible());
             QTest::mouseClick(Button(d, "Cancel"), Qt::LeftButton);
         },
         false},
    };
    TdlgBasic dialog(nullptr);
    // Each case needs a timer of its own, because a WhenModal callback runs once and then stops.
    for (const auto& c : cases) {
        // One dialog for every case: a second Execute starts unaccepted again.
        auto leave = WhenModal<TdlgBasic>(c.leave);
        EXPECT_EQ(dialog.Execute(), c.accepted) << c.how;
        EXPECT_TRUE(dialog.isHidden()) << c.how << ": closing hides the dialog, which lives on";
    }
}
