// The tool bar's pictures on the real window: drawn for the palette in force, so that
// they stand out from the tool bar under a light palette and a dark one, also when the
// palette changes while the window is open.
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>

#include "WindowTestEnv.h"

using namespace wintest;

namespace {

class GlyphsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        styleBefore = QApplication::style()->name();
        paletteBefore = QApplication::palette();
        QApplication::setStyle("Fusion");
        Sql(dir.File("shop.sqlite"), {"CREATE TABLE orders (OrderNo INTEGER PRIMARY KEY, Customer TEXT)",
                                      "INSERT INTO orders VALUES (1, 'Ann'), (2, 'Bob')"});
        WriteFile(dir.File("aliases.ini"), "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n");
    }
    void TearDown() override {
        WindowTest::TearDown();
        QApplication::setStyle(styleBefore);
        QApplication::setPalette(paletteBefore);
    }

    static double Luma(const QColor& c) { return 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(); }

    // How far the most distinct pixel of the button's picture lies from the tool bar's
    // background, in brightness (0 to 255), as the window shows them now.
    double Contrast(const char* button) {
        QCoreApplication::processEvents();
        const QImage shot = Window().grab().toImage();
        QWidget* bar = Find<QWidget>("pnlButton");
        QWidget* navigator = Find<QWidget>("navData");
        // A spot of the bar right of the navigator, where nothing is drawn on it.
        const QPoint free = navigator->mapTo(&Window(), QPoint(navigator->width() + 8, bar->height() / 2));
        const double ground = Luma(shot.pixelColor(free));
        auto* b = Find<QToolButton>(button);
        QRect icon(QPoint(), b->iconSize());
        icon.moveCenter(b->mapTo(&Window(), b->rect().center()));
        double most = 0;
        for (int y = icon.top(); y <= icon.bottom(); ++y)
            for (int x = icon.left(); x <= icon.right(); ++x)
                most = std::max(most, std::abs(Luma(shot.pixelColor(x, y)) - ground));
        return most;
    }

    QString styleBefore;
    QPalette paletteBefore;
};

TEST_F(GlyphsTest, PicturesStandOutFromTheToolBarUnderLightAndDarkPalettes) {
    const QPalette light = QApplication::style()->standardPalette();
    struct Case {
        const char* name;
        QPalette palette;
    };
    const Case cases[] = {{"light", light}, {"dark", DarkPalette()}, {"light again", light}};
    // Every picture of the bar, with a table open: on the first record First and Prior
    // do nothing and are drawn faded, yet still seen.
    const char* const enabled[] = {"btnExit", "btnFReset", "btnFClear", "btnA_Z",
                                   "btnZ_A",  "nbNext",    "nbLast",    "nbRefresh"};
    const char* const disabled[] = {"nbFirst", "nbPrior"};
    for (const Case& c : cases) {
        // Changed while the window is open, as a desktop switching its style does.
        QApplication::setPalette(c.palette);
        if (&c == cases) OpenTable("Shop", "orders");
        for (const char* name : disabled) ASSERT_FALSE(Find<QToolButton>(name)->isEnabled()) << name;
        for (const char* name : enabled) {
            ASSERT_TRUE(Find<QToolButton>(name)->isEnabled()) << name;
            EXPECT_GT(Contrast(name), 90) << c.name << " " << name;
        }
        for (const char* name : disabled) {
            const double contrast = Contrast(name);
            EXPECT_GT(contrast, 40) << c.name << " " << name;
            EXPECT_LT(contrast, 0.8 * Contrast("nbNext")) << c.name << " " << name;
        }
    }
}

}  // namespace
