/*
 * Checks how stored field content becomes a picture and how the viewer shows it. The GraphicData
 * tests pass bytes made by Encoded and WithHeader to DecodeGraphic, which returns a picture,
 * returns a null image for empty content or throws EInvalidGraphic. The GraphicViewer test gives a
 * picture to the dialog and reads the colours back from a grab of the open window.
 */
#include <QLabel>
#include <QTest>
#include <cstdint>

#include "DialogTestEnv.h"
#include "FrmGrafic.h"
#include "TestPictures.h"

using namespace testpictures;

TEST(GraphicData, DecodesBitmapsAndEveryFormatTheToolkitReads) {
    const QImage picture = TwoColours();
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"Windows bitmap", Encoded(picture, "BMP")},
        {"Windows bitmap after the header", WithHeader(Encoded(picture, "BMP"))},
        {"PNG", Encoded(picture, "PNG")},
        {"PNG after the header", WithHeader(Encoded(picture, "PNG"))},
    };
    for (const auto& c : cases) {
        const QImage image = DecodeGraphic(c.content);
        // A wrong size ends the test here, since the pixel reads below need an image of at least 4
        // x 2.
        ASSERT_EQ(image.size(), QSize(4, 2)) << c.what;
        EXPECT_EQ(image.pixelColor(0, 1), QColor(Qt::red)) << c.what;
        EXPECT_EQ(image.pixelColor(3, 0), QColor(Qt::blue)) << c.what;
    }
    // JPEG loses exact colours; its size tells that it was read.
    EXPECT_EQ(DecodeGraphic(Encoded(picture, "JPEG")).size(), QSize(4, 2));
}

TEST(GraphicData, EmptyContentIsAnEmptyPicture) {
    EXPECT_TRUE(DecodeGraphic("").isNull());
    // This content is the 8 header bytes with a size of 0. A correct header with nothing after it
    // counts as empty, not as broken.
    EXPECT_TRUE(DecodeGraphic(WithHeader("")).isNull());
}

TEST(GraphicData, ContentThatIsNoPictureIsRefused) {
    const std::string bmp = Encoded(TwoColours(), "BMP");
    struct Case {
        const char* what;
        std::string content;
    };
    // The three header cases each change one value of a header that would otherwise be accepted;
    // the wrong size claims one byte more than follows. The last case is one byte short of a full
    // header, so it is neither empty nor a picture.
    const Case cases[] = {
        {"text", "not a picture at all"},
        {"a bitmap cut short", bmp.substr(0, 20)},
        {"header with the wrong size", WithHeader(bmp, 1, 256, static_cast<std::uint32_t>(bmp.size() + 1))},
        {"header with the wrong count", WithHeader(bmp, 2)},
        {"header with the wrong type", WithHeader(bmp, 1, 255)},
        {"a header alone, 7 bytes", WithHeader("").substr(0, 7)},
    };
    for (const auto& c : cases) {
        try {
            DecodeGraphic(c.content);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Bitmap image is not valid") << c.what;
        }
    }
}

TEST(GraphicViewer, ShowsItsOwnCopyStretchedAndCannotBeAccepted) {
    TdlgGraphic dialog(nullptr);
    dialog.setWindowTitle("Photo");
    {
        QImage source = TwoColours();
        dialog.SetBitmap(source);
        source.fill(Qt::green);  // the viewer keeps its own copy
    }
    auto look = WhenModal<TdlgGraphic>([](TdlgGraphic* d) {
        EXPECT_EQ(d->windowTitle(), QString("Photo"));
        EXPECT_EQ(d->size(), QSize(349, 380));
        QAbstractButton* ok = Button(d, "OK");
        QAbstractButton* cancel = Button(d, "Cancel");
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(cancel->isEnabled());
        EXPECT_EQ(ok->parentWidget()->geometry(), QRect(0, 349, 349, 31));
        EXPECT_EQ(ok->geometry(), QRect(98, 3, 75, 25));
        EXPECT_EQ(cancel->geometry(), QRect(175, 3, 75, 25));
        // The 4 x 2 picture fills the 332 x 332 area at (9, 9): red left, blue right.
        const QImage shown = d->grab().toImage();
        // Stretched, a picture column is 332 / 4 = 83 pixels wide and a row 332 / 2 = 166 high.
        // Offset (80, 300) therefore falls in column 0 of the lower row, which is red, and (250,
        // 20) in column 3 of the upper row, which is blue.
        EXPECT_EQ(shown.pixelColor(9 + 80, 9 + 300), QColor(Qt::red));
        EXPECT_EQ(shown.pixelColor(9 + 250, 9 + 20), QColor(Qt::blue));
        QTest::mouseClick(ok, Qt::LeftButton);  // disabled: nothing happens
        EXPECT_TRUE(d->isVisible());
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(dialog.Execute());
}
