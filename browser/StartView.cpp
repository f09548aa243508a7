/*
 * Fills a panel laid over another widget with flat two-line buttons and turns each click into a
 * signal. The constructor builds two fixed columns and leaves in each a layout for the buttons
 * that change. SetAliases and SetRecent can be called repeatedly: each empties its own layout and
 * refills it, so headings and stretches stay. An event filter on the covered widget keeps the
 * panel's geometry equal to that widget's.
 */
#include "StartView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "QtText.h"

namespace {

// A button of two lines, the name and what it opens, as flat as a link until pointed at.
QToolButton* LinkButton(const char* name, const QString& text, const QString& description) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setText(text + "\n" + description);
    b->setAccessibleName(text);
    b->setIcon(b->style()->standardIcon(QStyle::SP_ArrowForward));
    b->setIconSize(QSize(16, 16));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

QLabel* Heading(const QString& text) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// Takes away what a list of buttons holds; later, since the button clicked may be one.
void Empty(QVBoxLayout* list) {
    // takeAt hands over the layout item but not the widget, which stays a child of the box: the
    // item is deleted here, and the widget is hidden at once, or it would still show until the
    // event loop deletes it. Every item must hold a widget; a stretch or a nested layout has none.
    while (QLayoutItem* item = list->takeAt(0)) {
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
}

}  // namespace

// The panel is a sibling of cover, not its child, so cover's geometry can be copied unchanged.
TStartView::TStartView(QWidget* cover) : QFrame(cover->parentWidget()), cover_(cover) {
    setObjectName("pnlStart");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFrameStyle(QFrame::StyledPanel);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(24, 16, 24, 16);
    columns->setSpacing(32);

    auto* openBox = new QWidget;
    auto* open = new QVBoxLayout(openBox);
    open->setContentsMargins(0, 0, 0, 0);
    open->addWidget(Heading("Open a table"));
    QToolButton* openDb =
        LinkButton("btnStartOpen", "Open Database\u2026", "A SQLite file: its first table is shown at once");
    connect(openDb, &QToolButton::clicked, this, &TStartView::OpenDatabaseChosen);
    open->addWidget(openDb);
    open->addWidget(new QLabel("Aliases:"));
    aliasList_ = new QVBoxLayout;
    open->addLayout(aliasList_);
    open->addStretch(1);
    columns->addWidget(openBox, 1);

    recentBox_ = new QWidget;
    auto* recent = new QVBoxLayout(recentBox_);
    recent->setContentsMargins(0, 0, 0, 0);
    recent->addWidget(Heading("Recent tables"));
    recentList_ = new QVBoxLayout;
    recent->addLayout(recentList_);
    recent->addStretch(1);
    columns->addWidget(recentBox_, 1);

    // Both calls need the layouts made above; the empty list also hides the recent column.
    SetAliases({"DEMO"});
    SetRecent({});
    cover_->installEventFilter(this);
    setGeometry(cover_->geometry());
    raise();
}

void TStartView::SetAliases(const std::vector<std::string>& aliases) {
    Empty(aliasList_);
    for (const std::string& name : aliases) {
        const QString alias = ToQString(name);
        QToolButton* b = LinkButton("btnStartAlias", alias,
                                    name == "DEMO" ? "A sample database, made on first use"
                                                   : "An alias: its first table is shown at once");
        connect(b, &QToolButton::clicked, this, [this, alias] { emit AliasChosen(alias); });
        aliasList_->addWidget(b);
    }
}

QString TStartView::RecentCaption(const TRecentTable& entry) {
    // Table "orders" with File "/data/shop.db" gives "orders  —  shop.db"; with no File, the alias
    // follows the dash.
    const QString where = entry.File.empty()
                              ? ToQString(entry.Alias)
                              : ToQString(std::filesystem::path(entry.File).filename().string());
    return ToQString(entry.Table) + "  \u2014  " + where;
}

void TStartView::SetRecent(const std::vector<TRecentTable>& recent) {
    Empty(recentList_);
    for (const TRecentTable& entry : recent) {
        QToolButton* b =
            LinkButton("btnStartRecent", RecentCaption(entry),
                       entry.File.empty() ? "alias " + ToQString(entry.Alias) : ToQString(entry.File));
        // The lambda holds its own copy of entry, since the caller's vector may be gone by the
        // time of the click.
        connect(b, &QToolButton::clicked, this, [this, entry] { emit RecentChosen(entry); });
        recentList_->addWidget(b);
    }
    recentBox_->setVisible(!recent.empty());
}

bool TStartView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cover_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(cover_->geometry());
    // The event is only observed here, so cover still handles its own move or resize.
    return QFrame::eventFilter(watched, event);
}
