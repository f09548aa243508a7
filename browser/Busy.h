#pragma once
// What the window is busy with that events may interrupt (a table being opened, a file
// command: their waits let events run). A command that would start inside it is refused.
#include <QStatusBar>
#include <QString>

class TBusy {
public:
    bool Active() const { return what_ != nullptr; }
    // Says in bar that the window is busy and returns true, or returns false.
    bool Refused(QStatusBar* bar) const {
        if (!what_) return false;
        bar->showMessage(QString("Not now: ") + what_ + " is still running", 5000);
        return true;
    }

    // The window busy with what for as long as the scope lasts.
    class TScope {
    public:
        TScope(TBusy& busy, const char* what) : busy_(busy) { busy_.what_ = what; }
        ~TScope() { busy_.what_ = nullptr; }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TBusy& busy_;
    };

private:
    const char* what_ = nullptr;  // nullptr when nothing
};
