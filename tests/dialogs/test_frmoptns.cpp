/*
 * Checks the paragraph tag codec by itself, then the options dialog that uses it. DecodeParaTag
 * turns the stored, readable form of a tag into its characters, and EncodeParaTag goes the other
 * way. The dialog's values are set and read by index: string 1 is the tag, string 2 the table name
 * and flag 0 the editing switch. The table name selects the section of the settings file that
 * holds ParaTag and Editable. TempSettings comes first in each dialog test, so that IniFileName
 * points to a private file before the dialog uses it.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "DialogTestEnv.h"
#include "Errors.h"
#include "FrmOptns.h"
#include "IniFile.h"

TEST(ParaTagCodec, DecodesStoredForms) {
    struct Case {
        std::string stored, decoded;
    };
    // A paragraph tag is kept as it stands, without the blanks around it. In other text, "$" with
    // hex digits gives one character, "\n" a CR and "\t" a tab, while the rest is dropped:
    // "x$09y$0Dz" leaves a tab and a CR. For "$141" the value is 321, and 321 - 256 = 65 is "A".
    // CR LF needs "\n$0A", as "\n" alone is just the CR.
    const Case cases[] = {
        {"<P>", "<P>"},
        {"  <P>\t", "<P>"},
        {"<p>", "<p>"},
        {"$0D$0A", "\r\n"},
        {"$0d$0a", "\r\n"},
        {"\\n$0A", "\r\n"},
        {"\\t", "\t"},
        {"/t", ""},  // only the backslash starts an escape
        {"$41", "A"},
        {"$141", "A"},  // the low 8 bits
        {"$FFFFFFFF", "\xFF"},
        {"\\$41", "A"},
        {"\\x", ""},
        {"\\\\n", "\r"},  // the second backslash starts its own escape
        {"\\", ""},
        {"<BR>", ""},
        {"abc", ""},
        {"", ""},
        {" \t ", ""},
        {"x$09y$0Dz", "\t\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeParaTag(c.stored), c.decoded) << c.stored;
}

TEST(ParaTagCodec, ANumberThatIsNoIntegerIsAConversionError) {
    struct Case {
        std::string stored, number;
    };
    // The message quotes the "$" and the hex digits that follow it, so "$G" is reported as "$". In
    // "$0A$" the first number is good and the second "$", with no digits, still fails the whole
    // tag.
    const Case cases[] = {
        {"$", "$"}, {"$G", "$"}, {"$0A$", "$"}, {"$123456789", "$123456789"},  // beyond 32 bits
    };
    for (const auto& c : cases) {
        try {
            DecodeParaTag(c.stored);
            ADD_FAILURE() << c.stored << ": no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + c.number + "' is not a valid integer value") << c.stored;
        }
    }
}

TEST(ParaTagCodec, EncodesControlCharactersAndParagraphText) {
    struct Case {
        std::string decoded, stored;
    };
    // CR and tab get their letter escapes, and the other codes from 1 to 31 become "$" with two
    // hex digits. Other text is dropped unless it is the paragraph tag. Byte 0 is dropped as well;
    // the explicit length 2 is needed there, because the string would otherwise end at that byte.
    const Case cases[] = {
        {"\r\n", "\\n$0A"}, {"\x01", "$01"},  {"\x1F", "$1F"},
        {"\t", "\\t"},      {"A", ""},        {"", ""},
        {" <p> ", "<p>"},   {"\x7F\xFF", ""}, {std::string("\0\x02", 2), "$02"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeParaTag(c.decoded), c.stored) << c.decoded;

    // Every tag of control characters comes back through its stored form.
    std::string all;
    // Starts at 1 because byte 0 has no stored form. The 31 characters are tried singly and then
    // as one tag, which shows that neighbouring escapes do not run into each other.
    for (char c = 1; c < 32; ++c) {
        EXPECT_EQ(DecodeParaTag(EncodeParaTag(std::string(1, c))), std::string(1, c)) << int(c);
        all += c;
    }
    EXPECT_EQ(DecodeParaTag(EncodeParaTag(all)), all);
}

namespace {

// These two search by type alone, so they rely on the dialog having one line edit and one check
// box.
QLineEdit* TagBox(QWidget* d) { return d->findChild<QLineEdit*>(); }
QCheckBox* EditableBox(QWidget* d) { return d->findChild<QCheckBox*>(); }

}  // namespace

TEST(OptionsDialog, ShowsTheTableAndItsFields) {
    TempSettings settings;
    TdlgOptions dialog(nullptr);
    dialog.SetStr(2, "Orders");
    auto look = WhenModal<TdlgOptions>([](TdlgOptions* d) {
        EXPECT_EQ(d->windowTitle(), QString("Options"));
        EXPECT_EQ(d->size(), QSize(349, 299));
        QStringList labels;
        for (auto* l : d->findChildren<QLabel*>()) {
            labels << l->text();
            // Shown whole and as typed ("<P>" is no markup here).
            const QString shown = QString(l->text()).remove(u'&');
            // The width is measured without the "&", which marks the access key and is not drawn.
            EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(shown)) << shown.toStdString();
            EXPECT_TRUE(l->textFormat() == Qt::PlainText || !Qt::mightBeRichText(l->text()))
                << shown.toStdString();
        }
        EXPECT_TRUE(labels.contains("Orders"));
        EXPECT_TRUE(labels.contains("&Paragraph tag"));
        EXPECT_TRUE(labels.contains("ex: <P> or $0A or /t"));
        EXPECT_EQ(EditableBox(d)->text(), QString("&Allow data editing"));
        EXPECT_EQ(TagBox(d)->geometry(), QRect(122, 33, 89, 21));
        // The access key of the label moves to the tag box (access keys need an active window).
        d->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d));
        // Makes sure the focus is elsewhere beforehand, so that finding it on the tag box
        // afterwards is due to Alt+P.
        EXPECT_NE(d->focusWidget(), TagBox(d));
        QTest::keyClick(d, Qt::Key_P, Qt::AltModifier);
        EXPECT_EQ(d->focusWidget(), TagBox(d));
        QTest::mouseClick(Button(d, "Cancel"), Qt::LeftButton);
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.GetStr(2), "Orders");
    // An index that was never set gives an empty string, not an error.
    EXPECT_EQ(dialog.GetStr(7), "");
}

TEST(OptionsDialog, StoredOptionsTakeThePlaceOfTheCallers) {
    TempSettings settings;
    TIniFile(IniFileName).WriteString("Orders", "ParaTag", "$0A");
    TIniFile(IniFileName).WriteString("Orders", "Editable", "1");
    TIniFile(IniFileName).WriteString("Customers", "ParaTag", "");
    struct Case {
        const char* table;
        QString shownTag;
        bool shownEditable;
    };
    // The caller passes a tab and false in each case. "$0A", the empty tag and the ticked box can
    // therefore only come from the file, while "\t" is the caller's tab in its stored form.
    const Case cases[] = {
        {"orders", "$0A", true},   // section names ignore letter case
        {"Customers", "", false},  // a stored empty tag is a tag too; no flag stored
        {"Parts", "\\t", false},   // nothing stored: the caller's tag and flag
    };
    for (const auto& c : cases) {
        TdlgOptions dialog(nullptr);
        // The caller's tag and flag go in before the table name, and the options stored for that
        // table still replace them.
        dialog.SetStr(1, "\t");
        dialog.SetBool(0, false);
        dialog.SetStr(2, c.table);
        auto look = WhenModal<TdlgOptions>([&](TdlgOptions* d) {
            EXPECT_EQ(TagBox(d)->text(), c.shownTag) << c.table;
            EXPECT_EQ(EditableBox(d)->isChecked(), c.shownEditable) << c.table;
            QTest::keyClick(d, Qt::Key_Escape);
        });
        EXPECT_FALSE(dialog.Execute());
    }
}

TEST(OptionsDialog, OkWritesBothKeysAndCancelWritesNothing) {
    TempSettings settings;
    {
        TdlgOptions dialog(nullptr);
        dialog.SetStr(1, "<P>");
        dialog.SetBool(0, true);
        dialog.SetStr(2, "Orders");
        auto cancel = WhenModal<TdlgOptions>([](TdlgOptions* d) {
            // Changes the flag, so that there is something for Cancel to throw away.
            QTest::mouseClick(EditableBox(d), Qt::LeftButton);
            QTest::mouseClick(Button(d, "Cancel"), Qt::LeftButton);
        });
        EXPECT_FALSE(dialog.Execute());
        // TempSettings creates just the folder, so the file would exist only if the dialog had
        // written it.
        EXPECT_FALSE(std::filesystem::exists(IniFileName)) << "Cancel wrote the settings file";
    }
    {
        // OK writes both keys even when neither changed.
        TdlgOptions dialog(nullptr);
        dialog.SetStr(1, "<P>");
        dialog.SetBool(0, false);
        dialog.SetStr(2, "Orders");
        auto ok = WhenModal<TdlgOptions>(
            [](TdlgOptions* d) { QTest::mouseClick(Button(d, "OK"), Qt::LeftButton); });
        EXPECT_TRUE(dialog.Execute());
        const TIniFile ini(IniFileName);
        EXPECT_EQ(ini.ReadSection("Orders"), (std::vector<std::string>{"ParaTag", "Editable"}));
        // The default "-" is returned for a missing key, which tells it apart from a key stored
        // with an empty value.
        EXPECT_EQ(ini.ReadString("Orders", "ParaTag", "-"), "<P>");
        EXPECT_EQ(ini.ReadString("Orders", "Editable", "-"), "0");
    }
    {
        // A typed tag is stored as typed and given back decoded.
        TdlgOptions dialog(nullptr);
        // No tag or flag is set here, so the dialog starts from the "<P>" and "0" stored by the
        // block above. That is why the tag box is cleared before typing and why one click turns
        // the flag on.
        dialog.SetStr(2, "Orders");
        auto ok = WhenModal<TdlgOptions>([](TdlgOptions* d) {
            TagBox(d)->clear();
            QTest::keyClicks(TagBox(d), "\\n$0a");
            QTest::mouseClick(EditableBox(d), Qt::LeftButton);
            QTest::mouseClick(Button(d, "OK"), Qt::LeftButton);
        });
        EXPECT_TRUE(dialog.Execute());
        // The typed "\n" gives the CR and "$0a" the LF. The file keeps the lower-case "a" as
        // typed, where encoding the decoded tag again would give "$0A".
        EXPECT_EQ(dialog.GetStr(1), "\r\n");
        EXPECT_TRUE(dialog.GetBool(0));
        EXPECT_FALSE(dialog.GetBool(1));
        const TIniFile ini(IniFileName);
        EXPECT_EQ(ini.ReadString("Orders", "ParaTag", "-"), "\\n$0a");
        EXPECT_EQ(ini.ReadString("Orders", "Editable", "-"), "1");
    }
}

TEST(OptionsDialog, ASettingsFileThatCannotBeWrittenIsReportedAndOkStillAccepts) {
    TempSettings settings;
    // The folder "missing" does not exist, so the file cannot be created there and the write
    // fails. Changing IniFileName does not disturb the clean-up, which removes the folder
    // TempSettings remembers.
    IniFileName = (settings.Dir() / "missing" / "rowferry.INI").string();
    TdlgOptions dialog(nullptr);
    dialog.SetStr(1, "\r");
    dialog.SetStr(2, "Orders");
    QString error;
    // Both timers run at the same time, each waiting for its own type of window. The second
    // presses OK in the options dialog; the failed write then opens the message box, whose event
    // loop lets this one act and close it. Without it the box would keep Execute() from returning.
    auto box = WhenModal<QMessageBox>([&](QMessageBox* b) {
        error = b->text();
        b->button(QMessageBox::Ok)->click();
    });
    auto ok =
        WhenModal<TdlgOptions>([](TdlgOptions* d) { QTest::mouseClick(Button(d, "OK"), Qt::LeftButton); });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(error,
              QString::fromStdString("Unable to write to " + IniFileName + ": No such file or directory."));
    EXPECT_EQ(dialog.GetStr(1), "\r");
}

TEST(OptionsDialog, ATagThatCannotBeDecodedRaisesOnTakingItBack) {
    TempSettings settings;
    TIniFile(IniFileName).WriteString("Orders", "ParaTag", "$G");
    TdlgOptions dialog(nullptr);
    dialog.SetStr(2, "Orders");
    // Execute() is not needed for this: once the table is named, asking for the tag decodes the
    // stored "$G", and "G" is not a hex digit.
    EXPECT_THROW(dialog.GetStr(1), EConvertError);
}
