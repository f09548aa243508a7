/*
 * Opens the about box with a chosen version lookup and checks its caption, labels, credit lines
 * and links. ShowAbout works one box from inside its own event loop, through WhenModal, and
 * returns a Seen record, so its tests compare plain values after the box is gone. Only builds a
 * lookup from a map, which lets a test leave version strings out, while CompiledVersionString
 * supplies the program's own. The timer from WhenModal has to exist before exec() is called and
 * outlive it, because exec() blocks until the box closes.
 */
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <map>

#include "AboutBox.h"
#include "DialogTestEnv.h"

namespace {

// Finds the label by object name. A missing label fails the test but yields an empty string, so
// the caller's remaining checks still run.
QString LabelText(QWidget* box, const char* name) {
    auto* label = box->findChild<QLabel*>(name);
    EXPECT_TRUE(label) << name;
    return label ? label->text() : QString();
}

// Needs the lblComments label to exist; callers read its text through LabelText first, which
// reports a missing one.
bool ShownInRed(QWidget* box) {
    return box->findChild<QLabel*>("lblComments")->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

// What the box shows, and the credit lines it shows on each click of "Assistance provided by".
struct Seen {
    QString caption, product, version, copyright, firstCredit;
    // Both vectors get one entry per click, at the same index; the text before the first click is
    // kept in firstCredit.
    std::vector<QString> clicks;
    std::vector<bool> red;
};

// Opens an about box as the main window does and clicks the credits button three times.
Seen ShowAbout(VersionLookup versionInfo, int year, const std::string& productName) {
    // The box has to be on the heap because it destroys itself when it closes. alive turns null at
    // that moment, and box must not be used once exec() has returned.
    auto* box = new TAboutBox(nullptr, std::move(versionInfo));
    QPointer<TAboutBox> alive(box);
    box->ProductYear = year;
    box->ProductName = productName;
    Seen seen;
    auto look = WhenModal<TAboutBox>([&](TAboutBox* b) {
        seen.caption = b->windowTitle();
        seen.product = LabelText(b, "lblProductName");
        seen.version = LabelText(b, "lblVersion");
        seen.copyright = LabelText(b, "lblCopyright");
        seen.firstCredit = LabelText(b, "lblComments");
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(Button(b, "Assistance provided by"), Qt::LeftButton);
            seen.clicks.push_back(LabelText(b, "lblComments"));
            seen.red.push_back(ShownInRed(b));
        }
        QTest::keyClick(b, Qt::Key_Return);  // "Thank you!" is the default button
    });
    box->exec();
    EXPECT_TRUE(alive.isNull()) << "the about box destroys itself when it closes";
    return seen;
}

// The lambda holds its own copy of the map, so the lookup outlives the caller's map. A key that is
// not there gives nullopt, which is a different answer from a key stored with an empty string.
VersionLookup Only(std::map<std::string, std::string> strings) {
    return [strings](std::string_view key) -> std::optional<std::string> {
        auto found = strings.find(std::string(key));
        if (found == strings.end()) return std::nullopt;
        return found->second;
    };
}

const QString WebAddress = MAKER_WEB_ADDRESS;

}  // namespace

TEST(AboutBox, CompiledVersionStrings) {
    struct Case {
        const char* key;
        std::optional<std::string> value;
    };
    // Letter case in a key does not matter: "companyname" still finds its string. An empty value
    // means the string exists but is blank, whereas "Language" does not exist and gives nullopt.
    const Case cases[] = {
        {"FileDescription", "Data base viewer with data export/import"},
        {"FileVersion", "0.1.0.3"},
        {"ProductVersion", "1.0.0.0"},
        {"InternalName", ""},
        {"LegalTradeMarks", ""},  // the program spells it LegalTrademarks
        {"OriginalFileName", ""},
        {"ProductName", ""},
        {"companyname", MAKER_NAME},
        {"LegalCopyright", COPYRIGHT_YEAR " " MAKER_NAME},
        {"Comments", "Visit " MAKER_WEB_ADDRESS},
        {"Language", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CompiledVersionString(c.key), c.value) << c.key;
}

TEST(AboutBox, WithTheProgramsVersionStrings) {
    const Seen seen = ShowAbout(CompiledVersionString, 2000, "Rowferry");
    EXPECT_EQ(seen.caption, QString("About Rowferry"));
    EXPECT_EQ(seen.product, QString("Rowferry"));
    EXPECT_EQ(seen.version, QString("Version 0.1.0.3"));
    EXPECT_EQ(seen.copyright, QString::fromUtf8("Copyright \xC2\xA9 2000"));
    // Three credit lines, the "Visit" line last; each click shows the next two in turn.
    const QString tool = seen.firstCredit, links = "TURLLabel link labels by " MAKER_NAME,
                  visit = "Visit " + WebAddress;
    EXPECT_EQ(tool, QString("Rowferry Kit by " MAKER_NAME));
    EXPECT_EQ(seen.clicks,
              (std::vector<QString>{links + "\n" + visit, tool + "\n" + links, visit + "\n" + tool}));
    // The text is red whenever the "Visit" line is among the two on show, which is so after the
    // first and third clicks.
    EXPECT_EQ(seen.red, (std::vector<bool>{true, false, true}));
}

TEST(AboutBox, YearZeroShowsTheWholeCopyrightString) {
    const Seen seen = ShowAbout(CompiledVersionString, 0, "");
    EXPECT_EQ(seen.copyright, QString::fromUtf8("Copyright \xC2\xA9 " COPYRIGHT_YEAR " " MAKER_NAME));
    EXPECT_EQ(seen.caption, QString("About "));  // the program's ProductName string is empty
}

TEST(AboutBox, WithoutAllTenVersionStringsNothingIsTakenFromThem) {
    std::map<std::string, std::string> nine;
    for (const char* key : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                            "LegalTradeMarks", "OriginalFileName", "ProductName", "ProductVersion"})
        nine[key] = "x";
    for (const auto& [what, lookup] : {std::pair{"none", Only({})}, std::pair{"nine", Only(nine)}}) {
        const Seen seen = ShowAbout(lookup, 2000, "Rowferry");
        EXPECT_EQ(seen.caption, QString("About Rowferry")) << what;
        EXPECT_EQ(seen.version, QString("Version ")) << what;
        EXPECT_EQ(seen.copyright, QString::fromUtf8("Copyright \xC2\xA9 2000")) << what;
        // Two credit lines: one per click, the second first.
        const QString tool = seen.firstCredit, links = "TURLLabel link labels by " MAKER_NAME;
        EXPECT_EQ(seen.clicks, (std::vector<QString>{links, tool, links})) << what;
        // No "Visit" line is among these credits, so no click turns the text red.
        EXPECT_EQ(seen.red, (std::vector<bool>{false, false, false})) << what;
    }
}

TEST(AboutBox, ACallersCommentIsOneMoreCreditLine) {
    // The lookup has no strings at all, so the version and the extra credit line can only come
    // from the fields set here.
    auto* box = new TAboutBox(nullptr, Only({}));
    box->CommentLine = "Visit us";
    box->VersionText = "9.9";
    auto look = WhenModal<TAboutBox>([](TAboutBox* b) {
        EXPECT_EQ(LabelText(b, "lblVersion"), QString("Version 9.9"));
        QTest::mouseClick(Button(b, "Assistance provided by"), Qt::LeftButton);
        // The caller's line is the third credit. The first click shows the second and third lines,
        // which puts it last, after a line break.
        EXPECT_TRUE(LabelText(b, "lblComments").endsWith("\nVisit us"));
        EXPECT_TRUE(ShownInRed(b));
        QTest::mouseClick(Button(b, "Thank you!"), Qt::LeftButton);
    });
    box->exec();
}

TEST(AboutBox, LinksOpenTheMakersWebPage) {
    // Has to be in place before a link is clicked and stay until the box has closed. It records
    // one address per click, and both links are expected to lead to the same page.
    UrlCatcher browser("https");
    auto* box = new TAboutBox(nullptr);
    auto look = WhenModal<TAboutBox>([](TAboutBox* b) {
        for (const QString& text : {WebAddress, QString("Rowferry Kit")}) {
            QLabel* link = nullptr;
            for (auto* l : b->findChildren<QLabel*>()) {
                if (l->text() == text) link = l;
            }
            ASSERT_TRUE(link) << text.toStdString();
            EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
            EXPECT_TRUE(link->font().underline());
            QTest::mouseClick(link, Qt::LeftButton);
        }
        QTest::keyClick(b, Qt::Key_Escape);
    });
    box->exec();
    EXPECT_EQ(browser.opened, (QList<QUrl>{QUrl(WebAddress), QUrl(WebAddress)}));
}
