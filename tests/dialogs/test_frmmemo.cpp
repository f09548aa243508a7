/*
 * Checks the memo viewer's round trip between stored text and edited lines. A test sets ParaTag
 * and MemoText, calls Execute() and works on the edit box from the WhenModal callback. After OK it
 * reads MemoText back, where the line breaks have become tags again; after any other way out
 * MemoText must be as the caller left it. Both fields have to be set before Execute(), which
 * blocks until the dialog closes.
 */
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include "DialogTestEnv.h"
#include "FrmMemo.h"

namespace {

// The lines the edit box shows, each as its characters stand (no-break spaces kept).
QStringList Lines(QPlainTextEdit* memo) {
    // Goes through the text blocks because toPlainText() turns no-break spaces into ordinary ones,
    // which would hide whether they were kept. An empty document still has one block, so an empty
    // memo gives one empty line.
    QStringList lines;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}

QPlainTextEdit* Memo(QWidget* dialog) { return dialog->findChild<QPlainTextEdit*>(); }

}  // namespace

TEST(MemoViewer, ShowsTagsAsLineBreaksAndGivesThemBackOnOk) {
    struct Case {
        const char* what;
        std::string tag, memo;
        QStringList shown;
        std::string back;  // MemoText after OK without editing
    };
    // With a tag set, each line break comes back as the tag, whatever it was before; without one,
    // the text keeps its own CR LF or LF. A tag at either end makes an empty line, so "<P><P>x<P>"
    // shows four lines. Literals such as "a\xFF" "b" are split because a hex escape takes in all
    // hex digits after it, and "b" is one.
    const Case cases[] = {
        {"tag between paragraphs", "<P>", "one<P>two", {"one", "two"}, "one<P>two"},
        {"line breaks already there come back as tags", "<P>", "a\r\nb", {"a", "b"}, "a<P>b"},
        {"byte 255 is a line break",
         "<P>",
         "a\xFF"
         "b",
         {"a", "b"},
         "a<P>b"},
        {"the tag compares exactly", "<p>", "a<P>b<p>c", {"a<P>b", "c"}, "a<P>b<p>c"},
        {"tag of byte 255",
         "\xFF",
         "a\xFF"
         "b\xFF",
         {"a", "b", ""},
         "a\xFF"
         "b\xFF"},
        {"tag CR LF", "\r\n", "a\r\nb\r\n\r\nc", {"a", "b", "", "c"}, "a\r\nb\r\n\r\nc"},
        {"tag that is a lone CR", "\r", "a\rb", {"a", "b"}, "a\rb"},
        {"tag next to itself", "<P>", "<P><P>x<P>", {"", "", "x", ""}, "<P><P>x<P>"},
        {"no tag, CR LF text", "", "a\r\nb", {"a", "b"}, "a\r\nb"},
        {"no tag, LF text", "", "a\nb\n", {"a", "b", ""}, "a\nb\n"},
        {"no tag, no-break space",
         "",
         "a\xC2\xA0"
         "b",
         {u8"a\u00A0b"},
         "a\xC2\xA0"
         "b"},
        {"UTF-8 letters",
         "<P>",
         "caf\xC3\xA9<P>\xE2\x82\xAC 5",
         {u8"caf\u00E9", u8"\u20AC 5"},
         "caf\xC3\xA9<P>\xE2\x82\xAC 5"},
        // A tag of a byte above 127 ("$A9") never cuts the letter whose last byte it is.
        {"tag inside a letter", "\xA9", "caf\xC3\xA9", {u8"caf\u00E9"}, "caf\xC3\xA9"},
        {"empty memo", "<P>", "", {""}, ""},
    };
    // The dialog is shared by all cases, so both fields are set again in each round; MemoText
    // still holds the result of the round before.
    TdlgMemo dialog(nullptr);
    for (const auto& c : cases) {
        dialog.ParaTag = c.tag;
        dialog.MemoText = c.memo;
        auto ok = WhenModal<TdlgMemo>([&](TdlgMemo* d) {
            EXPECT_EQ(Lines(Memo(d)), c.shown) << c.what;
            QTest::mouseClick(Button(d, "OK"), Qt::LeftButton);
        });
        EXPECT_TRUE(dialog.Execute()) << c.what;
        EXPECT_EQ(dialog.MemoText, c.back) << c.what;
    }
}

TEST(MemoViewer, TypedLinesComeBackAsTagsInUtf8) {
    TdlgMemo dialog(nullptr);
    dialog.setWindowTitle("Notes");
    dialog.ParaTag = "<P>";
    dialog.MemoText = "one<P>two";
    auto edit = WhenModal<TdlgMemo>([](TdlgMemo* d) {
        EXPECT_EQ(d->windowTitle(), QString("Notes"));
        EXPECT_EQ(d->size(), QSize(349, 299));
        QPlainTextEdit* memo = Memo(d);
        EXPECT_EQ(memo->geometry(), QRect(0, 0, 349, 268));
        EXPECT_EQ(d->focusWidget(), memo) << "the edit box comes first";
        // Ctrl+End puts the cursor after "two", so that Return starts a third line there and does
        // not split an existing one.
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, u8"Stra\u00DFe ");
        // Typed as a keyboard that has it sends it: a key event carrying the letter.
        QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QString(u8"\u20AC"), Qt::NoModifier);
        QTest::mouseClick(Button(d, "OK"), Qt::LeftButton);
    });
    EXPECT_TRUE(dialog.Execute());
    // The typed line break comes back as a tag just like the one that was loaded. The typed
    // letters come back as UTF-8 bytes: C3 9F for the sharp s and E2 82 AC for the euro sign.
    EXPECT_EQ(dialog.MemoText,
              "one<P>two<P>Stra\xC3\x9F"
              "e \xE2\x82\xAC");
}

TEST(MemoViewer, LeavingWithoutOkKeepsTheCallersText) {
    struct Case {
        const char* how;
        std::function<void(TdlgMemo*)> leave;
    };
    // Esc is sent to the edit box, where a user's key press would arrive, and has to get from
    // there to the dialog to close it.
    const Case cases[] = {
        {"Cancel", [](TdlgMemo* d) { QTest::mouseClick(Button(d, "Cancel"), Qt::LeftButton); }},
        {"Esc", [](TdlgMemo* d) { QTest::keyClick(Memo(d), Qt::Key_Escape); }},
        {"close box", [](TdlgMemo* d) { d->close(); }},
    };
    TdlgMemo dialog(nullptr);
    for (const auto& c : cases) {
        dialog.ParaTag = "<P>";
        dialog.MemoText = "one<P>two";
        auto leave = WhenModal<TdlgMemo>([&](TdlgMemo* d) {
            // Types something first, so that an unchanged MemoText proves the edit was dropped.
            QTest::keyClicks(Memo(d), "edited ");
            c.leave(d);
        });
        EXPECT_FALSE(dialog.Execute()) << c.how;
        EXPECT_EQ(dialog.MemoText, "one<P>two") << c.how;
    }
}
