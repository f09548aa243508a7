#pragma once
// The application object and its error box: the pieces of start-up that need the GUI
// toolkit and that tests can drive.
#include <QApplication>
#include <QPalette>
#include <string>
#include <string_view>

#include "AppSettings.h"

// The text of the error box for a message: the message, followed by "." when its last
// byte has a code above that of "." (a message ending in "." or ")" gets none).
std::string ErrorBoxText(std::string_view message);

// Shows message in a modal box captioned AppTitle with an error icon and one OK button.
void ShowErrorBox(std::string_view message);

// Checks the settings file of this run (IniFileName) before anything reads it. One that
// is refused (too big to be a settings file, such as a device) is not used: IniFileName
// is emptied, so the window starts with default settings and stores none, and the
// returned text says why. "" when the file is usable.
std::string DropUnusableSettingsFile();

// The colours of a dark desktop theme for the Fusion style: the window under a dark
// style, for its pictures and tests where no desktop supplies one.
QPalette DarkPalette();

// The application object: an exception that escapes an event handler is shown in the
// error box and the program goes on with the next event; a cancel by the user is shown
// nowhere.
class TRowferryApplication : public QApplication {
public:
    TRowferryApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
