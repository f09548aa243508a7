#pragma once
// The about box: product name, version and copyright from the program's version strings,
// rotating credit lines and two links to the maker's web page.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;

// Where the about box finds a version string: the value of a key, or nothing.
using VersionLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The version strings compiled into the program; key names match without regard to case.
std::optional<std::string> CompiledVersionString(std::string_view key);

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    // Reads the version strings through versionInfo. The box destroys itself when it
    // closes: create it with new, set ProductYear and ProductName, then exec().
    explicit TAboutBox(QWidget* owner, VersionLookup versionInfo = CompiledVersionString);

    // Set by the caller before the box is shown. When all ten version strings were found,
    // empty texts take them from the version strings (ProductName, FileVersion, Comments),
    // and a ProductYear of 0 shows the whole LegalCopyright string as the year.
    int ProductYear = 0;
    std::string ProductName;
    std::string CommentLine;  // one more credit line when not empty
    std::string VersionText;  // shown after "Version "

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Appends the version strings found, in key order, to InfoLines; returns their number.
    int ReadVersionInfo();
    // Shows the next credit lines: one fewer than there are, in turn. The label is red
    // when it shows the "Visit" line.
    void DoShowAssist();

    VersionLookup versionInfo_;
    int VersionCount = 0;  // version strings at the head of InfoLines; credit lines follow
    int CreditIndex = 1;   // the next credit line to show, counted from the first
    std::vector<std::string> InfoLines;

    QLabel* lblProductName;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblComments;
};
