#pragma once
// What the window shows while no table is open: a way to every database in one click
// (Open Database..., the aliases, the tables opened last). It lies over the empty grid,
// as large as it is, and only reports what the user chose.
#include <QFrame>
#include <QString>
#include <string>
#include <vector>

#include "AppSettings.h"

class QVBoxLayout;

class TStartView : public QFrame {
    Q_OBJECT

public:
    // Lies over cover (the grid) and follows its place and size.
    explicit TStartView(QWidget* cover);

    // The aliases offered, each a button; the recent tables, the latest first.
    void SetAliases(const std::vector<std::string>& aliases);
    void SetRecent(const std::vector<TRecentTable>& recent);
    // The caption of a recent table, as the File menu's Recent list shows it too.
    static QString RecentCaption(const TRecentTable& entry);

signals:
    void OpenDatabaseChosen();
    void AliasChosen(const QString& alias);
    void RecentChosen(const TRecentTable& entry);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* cover_;
    QVBoxLayout* aliasList_ = nullptr;
    QVBoxLayout* recentList_ = nullptr;
    QWidget* recentBox_ = nullptr;
};
