/*
 * Builds a fixed-size about dialog that shows a program's version strings and credits. The
 * constructor lays out the widgets, then fills InfoLines with the version strings its lookup
 * finds, followed by the credit lines; VersionCount marks where the credits begin. Showing the
 * dialog turns those strings, or values already set in the fields, into the title and labels, and
 * may append one more credit. Each click on the assistance button then steps CreditIndex through
 * the credits.
 */
#include "AboutBox.h"

#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <array>

#include "EdBasic.h"
#include "QtText.h"
#include "StrUtils.h"
#include "URLLabel.h"
#include "VersionInfo.h"

namespace {

// The keys asked for, in the order their strings stand in InfoLines.
constexpr std::array<std::string_view, 10> VersionKeys = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTradeMarks", "OriginalFileName", "ProductName", "ProductVersion", "Comments"};
// These are indexes into VersionKeys, counted from 0, so reordering the keys means changing them
// too. They fit InfoLines only when no key was skipped.
enum VersionPosition { FileVersionAt = 2, LegalCopyrightAt = 4, ProductNameAt = 7, CommentsAt = 9 };

const char ToolName[] = "Rowferry Kit";

QFrame* MakePanel(QWidget* parent, int x, int y, int w, int h) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(x, y, w, h);
    return panel;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Plain text keeps markup characters in a version string or credit from being interpreted as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(x, y, w, h);
    return label;
}

QLabel* MakePicture(QWidget* parent, const QPixmap& picture, int x, int y, int size) {
    auto* image = new QLabel(parent);
    image->setPixmap(picture);
    // The 32-pixel picture is stretched to the label's size, so one pixmap serves at 64 pixels or
    // at its own size.
    image->setScaledContents(true);
    image->setAttribute(Qt::WA_TranslucentBackground);
    image->setGeometry(x, y, size, size);
    return image;
}

// A 32 x 32 picture on a transparent ground.
QPixmap Picture(const std::function<void(QPainter&)>& draw) {
    QPixmap picture(32, 32);
    // A new QPixmap holds undefined pixels, so it is filled before the painter starts.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return picture;
}

// The program's picture: a saw, a hammer and a screwdriver.
void DrawTools(QPainter& p) {
    const QColor wood(150, 95, 40), steel(150, 155, 165);
    // The saw along the bottom: a blade with teeth and a wooden grip.
    QPainterPath blade;
    blade.moveTo(3, 22);
    blade.lineTo(22, 20);
    blade.lineTo(22, 27);
    // Each pass cuts one tooth, going left from the corner at (22, 27). With x = 21 the tip is at
    // 19.5 and the next notch at 18; the last pass, x = 6, ends at 3, right below the starting
    // point.
    for (int x = 21; x > 3; x -= 3) {
        blade.lineTo(x - 1.5, 29);
        blade.lineTo(x - 3, 27);
    }
    blade.closeSubpath();
    p.setPen(QPen(Qt::darkGray, 0.8));
    p.setBrush(steel);
    p.drawPath(blade);
    p.setBrush(wood);
    p.drawRoundedRect(QRectF(22, 19, 8, 10), 2, 2);
    // The hammer, leaning right: a wooden handle and a steel head.
    p.setPen(QPen(wood, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 18), QPointF(12, 4));
    p.setPen(QPen(Qt::darkGray, 0.8));
    p.setBrush(steel.darker(130));
    p.save();
    // The origin moves to the handle's top end. The handle leans about 20 degrees from upright, so
    // turning by 20 sets the head square across it.
    p.translate(12, 4);
    p.rotate(20);
    p.drawRect(QRectF(-6, -2.5, 12, 5));
    p.restore();
    // The screwdriver, leaning left: a red grip and a steel shaft.
    p.setPen(QPen(steel.darker(120), 1.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(19, 10), QPointF(27, 2));
    p.setPen(QPen(Qt::darkRed, 0.8));
    p.setBrush(QColor(210, 40, 40));
    p.save();
    // The grip is drawn after the shaft and covers its lower end at (19, 10).
    p.translate(17, 12);
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-5, -2.2, 10, 4.4), 1.5, 1.5);
    p.restore();
}

// The development kit's logo: a ferry on a blue badge.
void DrawToolLogo(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 170));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setBrush(Qt::white);
    QPainterPath hull;
    hull.moveTo(5, 17);
    hull.lineTo(27, 17);
    hull.lineTo(23, 23);
    hull.lineTo(9, 23);
    hull.closeSubpath();
    p.drawPath(hull);
    p.drawRect(QRectF(10, 11, 12, 5));
    p.drawRect(QRectF(14, 7, 3, 4));
    p.setPen(QPen(Qt::white, 1.5));
    p.drawLine(QPointF(4, 27), QPointF(28, 27));
}

}  // namespace

// Returns the first entry whose key matches. An entry with an empty value still counts as found,
// unlike a missing key, which gives nullopt.
std::optional<std::string> CompiledVersionString(std::string_view key) {
    for (const TVersionString& entry : CompiledVersionStrings) {
        if (SameText(entry.key, key)) return std::string(entry.value);
    }
    return std::nullopt;
}

TAboutBox::TAboutBox(QWidget* owner, VersionLookup versionInfo)
    : QDialog(owner), versionInfo_(std::move(versionInfo)) {
    setObjectName("AboutBox");
    setWindowTitle("About");
    // The dialog deletes itself when closed, so it must be created with new and its pointer not
    // used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    UseDialogFont(this);
    setFixedSize(298, 269);

    const QPixmap tools = Picture(DrawTools);
    QFrame* pnlAbout = MakePanel(this, 8, 8, 281, 80);
    pnlAbout->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    MakePicture(pnlAbout, tools, 8, 8, 64);
    lblProductName = MakeLabel(pnlAbout, "lblProductName", "Product Name", 80, 16, 120, 13);
    lblVersion = MakeLabel(pnlAbout, "lblVersion", "lblVersion", 80, 40, 120, 13);
    MakePicture(pnlAbout, tools, 208, 8, 64);

    QFrame* pnlInfo = MakePanel(this, 8, 90, 281, 83);
    lblCopyright = MakeLabel(pnlInfo, "lblCopyright", "", 8, 1, 265, 16);
    lblCopyright->setWordWrap(true);
    lblComments = MakeLabel(pnlInfo, "lblComments", ".", 8, 18, 265, 32);
    lblComments->setWordWrap(true);
    auto* btnAssist = new QPushButton("Assistance provided by", pnlInfo);
    btnAssist->setGeometry(5, 54, 272, 25);
    // Otherwise this button would take over Enter from the OK button whenever it had the focus.
    btnAssist->setAutoDefault(false);
    connect(btnAssist, &QPushButton::clicked, this, &TAboutBox::DoShowAssist);

    QFrame* pnlRef = MakePanel(this, 8, 176, 281, 49);
    auto* refLines = new QVBoxLayout(pnlRef);
    refLines->setContentsMargins(1, 1, 1, 1);
    refLines->setSpacing(0);
    const QString webAddress = ToQString(MakerWebAddress);
    auto* lblURL = new TURLLabel(webAddress, pnlRef);
    lblURL->URL = webAddress;
    // The cast gives the list a single element type; the order here is the order from top to
    // bottom.
    for (QLabel* line : {new QLabel("See the web page at:", pnlRef), static_cast<QLabel*>(lblURL),
                         new QLabel("for user manuals and details", pnlRef)}) {
        line->setAlignment(Qt::AlignCenter);
        refLines->addWidget(line);
    }

    MakePicture(this, Picture(DrawToolLogo), 8, 232, 32);
    auto* lblTool = new TURLLabel(ToolName, this);
    lblTool->URL = webAddress;
    lblTool->setWordWrap(true);
    lblTool->setGeometry(45, 235, 55, 26);

    auto* btnOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "Thank you!", this);
    btnOk->setGeometry(111, 234, 90, 27);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    // This must run before the credits are pushed, because its count is used as their offset. With
    // ten strings found the credits stand at 10 and 11; with none, at 0 and 1.
    VersionCount = ReadVersionInfo();
    InfoLines.push_back(std::string(ToolName) + " by " + std::string(MakerName));
    InfoLines.push_back("TURLLabel link labels by " + std::string(MakerName));
    lblComments->setText(ToQString(InfoLines[VersionCount]));
}

int TAboutBox::ReadVersionInfo() {
    int count = 0;
    for (std::string_view key : VersionKeys) {
        // A missing key leaves no gap, so later strings move down: without CompanyName,
        // FileVersion lands at 1 instead of 2.
        if (std::optional<std::string> value = versionInfo_(key)) {
            InfoLines.push_back(std::move(*value));
            ++count;
        }
    }
    return count;
}

void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example on restoring a minimised window;
    // handling them would append CommentLine again.
    if (event->spontaneous()) return;
    std::string yearText = std::to_string(ProductYear);
    // Only a complete set of version strings stands at known places.
    if (VersionCount >= static_cast<int>(VersionKeys.size())) {
        // Fields filled in before the dialog is shown take precedence over the version strings.
        if (ProductName.empty()) ProductName = InfoLines[ProductNameAt];
        if (VersionText.empty()) VersionText = InfoLines[FileVersionAt];
        if (CommentLine.empty()) CommentLine = InfoLines[CommentsAt];
        if (ProductYear == 0) yearText = InfoLines[LegalCopyrightAt];
    }
    setWindowTitle(ToQString("About " + ProductName));
    lblVersion->setText(ToQString("Version " + VersionText));
    lblProductName->setText(ToQString(ProductName));
    lblCopyright->setText(ToQString("Copyright \xC2\xA9 " + yearText));
    if (!CommentLine.empty()) InfoLines.push_back(CommentLine);
    CenterOnScreen(this);
}

// Shows one line fewer than there are credits, so the selection shifts with each click. With three
// credits and CreditIndex at 0, successive clicks show credits 0 and 1, then 2 and 0, then 1 and
// 2.
void TAboutBox::DoShowAssist() {
    const int credits = static_cast<int>(InfoLines.size()) - VersionCount;
    QStringList taken;
    for (int i = 0; i < credits - 1; ++i) {
        // The index is left one past the last credit after that one is taken, so it wraps here
        // before the next read.
        if (CreditIndex >= credits) CreditIndex = 0;
        taken << ToQString(InfoLines[VersionCount + CreditIndex++]);
    }
    lblComments->setText(taken.join(u'\n'));
    // Starting from the dialog's own palette drops the red of an earlier click when the new text
    // lacks the word.
    QPalette colours = palette();
    if (lblComments->text().contains("Visit")) colours.setColor(QPalette::WindowText, Qt::red);
    lblComments->setPalette(colours);
}
