/*
 * Builds the common dialog frame and runs it. Execute clears Accepted, shows the dialog and
 * returns the flag, which BtnOkClick sets when OK is clicked. Every change of size ends in
 * PlaceBar, which derives the bar and the buttons' horizontal places from the current size;
 * showEvent adds their vertical place and centres the window.
 */
#include "EdBasic.h"

#include <QFrame>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

namespace {

constexpr int ClientWidth = 349, ClientHeight = 299, BarHeight = 31;
constexpr int ButtonWidth = 75, ButtonHeight = 25;

QPushButton* MakeButton(QWidget* bar, const char* name, QStyle::StandardPixmap glyph, const char* caption) {
    auto* button = new QPushButton(bar->style()->standardIcon(glyph), QString::fromUtf8(caption), bar);
    button->setObjectName(QString::fromUtf8(name));
    button->resize(ButtonWidth, ButtonHeight);
    // Neither button is the default: Enter in an edit box must not close the dialog.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

void UseDialogFont(QWidget* dialog) {
    QFont font = dialog->font();
    font.setPixelSize(11);
    dialog->setFont(font);
}

void CenterOnScreen(QWidget* window) {
    const QWidget* owner = window->parentWidget();
    const QScreen* screen = owner ? owner->screen() : window->screen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

TdlgBasic::TdlgBasic(QWidget* owner) : QDialog(owner) {
    setObjectName("dlgBasic");
    setWindowTitle("Dialog");
    UseDialogFont(this);

    bvlMain = new QFrame(this);
    bvlMain->setObjectName("bvlMain");
    bvlMain->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bvlMain->setGeometry(8, 8, 334, 257);

    pnlMain = new QWidget(this);
    pnlMain->setObjectName("pnlMain");
    btnOk = MakeButton(pnlMain, "btnOk", QStyle::SP_DialogOkButton, "OK");
    btnCancel = MakeButton(pnlMain, "btnCancel", QStyle::SP_DialogCancelButton, "Cancel");
    connect(btnOk, &QPushButton::clicked, this, [this] {
        // The dialog closes as accepted whatever the handler does.
        try {
            BtnOkClick();
        } catch (...) {
            accept();
            throw;
        }
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    SetClientSize(ClientWidth, ClientHeight);
}

// The result is the flag and not what exec() returns: a handler that raises before it reaches the
// base BtnOkClick closes the dialog as accepted, yet leaves this false.
bool TdlgBasic::Execute() {
    Accepted = false;
    exec();
    return Accepted;
}

void TdlgBasic::BtnOkClick() { Accepted = true; }

void TdlgBasic::SetClientSize(int width, int height) {
    setFixedSize(width, height);
    // Called directly because a hidden widget gets its resize event only when it is shown, while
    // constructors of derived dialogs, such as TdlgMemo's, already read the bar's position.
    PlaceBar();
}

void TdlgBasic::PlaceBar() {
    pnlMain->setGeometry(0, height() - BarHeight, width(), BarHeight);
    // At a width of 349, half is 174: OK starts at 174 - 75 - 1 = 98 and Cancel at 175, which
    // leaves two pixels between them.
    const int half = pnlMain->width() / 2;
    btnOk->move(half - btnOk->width() - 1, btnOk->y());
    btnCancel->move(half + 1, btnCancel->y());
}

void TdlgBasic::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceBar();
}

void TdlgBasic::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    PlaceBar();
    const int top = (pnlMain->height() - btnOk->height()) / 2;
    btnOk->move(btnOk->x(), top);
    btnCancel->move(btnCancel->x(), top);
    // A spontaneous event comes from the window system, for example on restoring a minimized
    // window; the dialog then stays where the user moved it.
    if (!event->spontaneous()) CenterOnScreen(this);
}
