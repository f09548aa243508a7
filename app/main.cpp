// The program: with a command it works headless on the command line, without one it
// opens the window (on a database file when one is named).
#include <QMessageBox>
#include <QTimer>
#include <iostream>
#include <string>
#include <vector>

#include "AppCore.h"
#include "AppSettings.h"
#include "CommandLine.h"
#include "Session.h"
#include "TdlgMain.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const cli::TParsedArgs parsed = cli::ParseArgs(args);
    if (parsed.Help) {
        std::cout << cli::Usage();
        return cli::ExitOk;
    }
    if (!parsed.Error.empty()) {
        std::cerr << "rowferry: " << parsed.Error << "\n";
        if (parsed.ErrorCode == cli::ExitUsage) std::cerr << "Try 'rowferry --help' for more information.\n";
        return parsed.ErrorCode;
    }

    // Fixed before anything could read or write settings.
    auto settings = parsed.Options.find("--settings");
    IniFileName =
        settings != parsed.Options.end() ? settings->second : DefaultIniFileName(ProgramFilePath(argv[0]));

    int code;
    if (!parsed.Command.empty()) {
        // Headless: no application object, so no display is needed.
        code = cli::RunCommand(parsed, std::cout, std::cerr);
    } else {
        auto aliases = parsed.Options.find("--aliases");
        if (aliases != parsed.Options.end()) TSession::Default().SetAliasesFile(aliases->second);
        const std::string settingsProblem = DropUnusableSettingsFile();
        TRowferryApplication app(argc, argv);
        TdlgMain window;
        window.show();
        if (!settingsProblem.empty())
            QMessageBox::warning(&window, QString::fromUtf8(AppTitle),
                                 QString::fromStdString(settingsProblem));
        if (!parsed.Positional.empty()) {
            // Opened from the event loop, so that a failure shows in the error box.
            const std::string file = parsed.Positional[0];
            const std::string table = parsed.Positional.size() > 1 ? parsed.Positional[1] : "";
            QTimer::singleShot(0, &window, [&window, file, table] { window.OpenDatabaseFile(file, table); });
        }
        code = app.exec();
    }
    IniFileName.clear();
    return code;
}
