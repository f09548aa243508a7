// Opens the real window on an alias and table through its menus, as a user would, and
// saves a picture of it: rowferry_screenshot OUT.png ALIAS TABLE [SETTINGS]
#include <QTest>
#include <iostream>

#include "AppCore.h"
#include "AppSettings.h"
#include "TdlgMain.h"
#include "WindowDriver.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: rowferry_screenshot OUT.png ALIAS TABLE [SETTINGS]\n";
        return 2;
    }
    IniFileName = argc > 4 ? argv[4] : "/dev/null/none.INI";
    TRowferryApplication app(argc, argv);
    TdlgMain window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    try {
        windriver::ChooseMenu(window, {"Aliases", "Find DB Aliases"});
        windriver::ChooseMenu(window, {"Aliases", "Select Alias", argv[2]});
        windriver::ChooseMenu(window, {"Table", argv[3]});
    } catch (const std::exception& e) {
        std::cerr << "rowferry_screenshot: " << e.what() << "\n";
        return 1;
    }
    // Rows arrive from the background: give them time to be painted.
    QTest::qWait(1000);
    if (!window.grab().save(argv[1])) {
        std::cerr << "rowferry_screenshot: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
