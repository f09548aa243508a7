#pragma once
// The frame of the program's small modal dialogs: a fixed-size window with a framed work
// area and a bar along the bottom holding OK and Cancel, centred side by side.
#include <QDialog>

class QFrame;
class QPushButton;

// Gives a dialog the program's dialog font (11 pixels), which the fixed layouts are made for.
void UseDialogFont(QWidget* dialog);
// Moves a window to the middle of the screen it is on (its owner's screen when it has one).
void CenterOnScreen(QWidget* window);

class TdlgBasic : public QDialog {
    Q_OBJECT

public:
    // The owner (the main window) destroys the dialog at the latest when it is destroyed
    // itself. Closing only hides the dialog, so its fields can be read after Execute.
    explicit TdlgBasic(QWidget* owner);

    // Shows the dialog modally; true only when the user pressed OK (Cancel, Esc and the
    // close box give false).
    bool Execute();

    // True once OK was pressed in the current Execute.
    bool Accepted = false;

protected:
    // OK's click handler: sets Accepted. Dialogs that take values back on OK extend it and
    // run this one first. OK closes the dialog also when the handler raises; the error
    // then goes on to the application's error box.
    virtual void BtnOkClick();

    // Gives the dialog a fixed client size; the button bar stays along the bottom.
    void SetClientSize(int width, int height);

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    QFrame* bvlMain;
    QWidget* pnlMain;
    QPushButton* btnOk;
    QPushButton* btnCancel;

private:
    // Keeps the bar along the bottom and its buttons side by side in its middle.
    void PlaceBar();
};
