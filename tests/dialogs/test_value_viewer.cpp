// The value viewer: a picture keeps its aspect, scaled down to fit and never up, with its
// format and sizes; bytes that are no picture show in hex beside their text; JSON shows
// indented; OK hands back only a value that changed, and where editing is off there is
// only Close.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "DialogTestEnv.h"
#include "QtText.h"
#include "SizeText.h"
#include "TestPictures.h"
#include "ValueViewer.h"

namespace {

std::string Png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::green);
    return testpictures::Encoded(image, "PNG");
}

TEST(ValueViewerTest, PicturesKeepTheirAspectAndAreNeverScaledUp) {
    struct Case {
        int width, height;
        QSize viewer;
    } cases[] = {
        {200, 50, {560, 420}},    // fits: as it is
        {20, 5, {900, 700}},      // small: never scaled up
        {2000, 500, {560, 420}},  // wide: down to the width, 4:1 kept
        {300, 1200, {560, 420}},  // tall: down to the height, 1:4 kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string bytes = Png(c.width, c.height);
        TValueViewer viewer(nullptr, "pic", ftBlob, {false, bytes}, false);
        viewer.resize(c.viewer);
        viewer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
        const QSize shown = viewer.PictureShownSize();
        const QSize room = viewer.findChild<QWidget*>("imgValue")->size();
        EXPECT_LE(shown.width(), std::min(c.width, room.width()));
        EXPECT_LE(shown.height(), std::min(c.height, room.height()));
        // Fills the room along one side (or is whole), keeping the aspect to a pixel.
        EXPECT_TRUE(shown == QSize(c.width, c.height) || shown.width() == room.width() ||
                    shown.height() == room.height())
            << shown.width() << "x" << shown.height() << " in " << room.width() << "x" << room.height();
        EXPECT_NEAR(shown.width() * c.height, shown.height() * c.width, std::max(c.width, c.height));
        EXPECT_EQ(viewer.Info(), QString("PNG, %1 \u00D7 %2 pixels, %3")
                                     .arg(c.width)
                                     .arg(c.height)
                                     .arg(SizeText(static_cast<std::int64_t>(bytes.size()))));
    }
}

TEST(ValueViewerTest, BytesShowInHexBesideTheirText) {
    EXPECT_EQ(HexListing(std::string("AB\x00\x7f\xff", 5) + "0123456789abcdefgh"),
              "00000000  41 42 00 7F FF 30 31 32 33 34 35 36 37 38 39 61  AB...0123456789a\n"
              "00000010  62 63 64 65 66 67 68                             bcdefgh\n");
    EXPECT_EQ(HexListing(""), "");
}

TEST(ValueViewerTest, JsonIsIndentedAndOtherTextLeftAlone) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"a":[1,{"b":null}]})",
         "{\n    \"a\": [\n        1,\n        {\n            \"b\": null\n        }\n    ]\n}"},
        {" [1, 2] ", "[\n    1,\n    2\n]"},
        {"{not json", std::nullopt},
        {"42", std::nullopt},
        {"plain text", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, indented] : cases) EXPECT_EQ(IndentedJson(text), indented) << text;
}

// OK hands back what was typed; an untouched value, Cancel and a read-only viewer nothing.
TEST(ValueViewerTest, OkHandsBackOnlyAChangedValue) {
    struct Case {
        bool editable;
        const char* typed;  // nullptr: nothing typed
        const char* button;
        bool changed;
    } cases[] = {
        {true, "new", "btnOk", true},
        {true, nullptr, "btnOk", false},
        {true, "new", "btnCancel", false},
        {false, nullptr, "btnClose", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        TValueViewer viewer(nullptr, "note", ftString, {false, R"({"x":1})"}, c.editable);
        auto* text = viewer.findChild<QPlainTextEdit*>("mmoValue");
        EXPECT_EQ(text->isReadOnly(), !c.editable);
        EXPECT_EQ(viewer.findChild<QPushButton*>("btnLoadValue") != nullptr, c.editable);
        bool changed = false;
        QTimer::singleShot(0, [&] {
            if (c.typed) {
                text->selectAll();
                QTest::keyClicks(text, c.typed);
            }
            QTest::mouseClick(viewer.findChild<QPushButton*>(c.button), Qt::LeftButton);
        });
        changed = viewer.Execute();
        EXPECT_EQ(changed, c.changed);
        if (changed) {
            EXPECT_EQ(viewer.Result().Bytes, c.typed);
        }
    }
}

}  // namespace
