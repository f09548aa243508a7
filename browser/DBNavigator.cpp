/*
 * Turns clicks on a row of tool buttons into calls on the table of a data source, and enables each
 * button according to what that table allows. Binding a source subscribes to its events, and each
 * event, whatever its kind, leads to a full recomputation of the enabled states. A click passes
 * the open-table check and then the guard before it reaches the table, and the states are
 * recomputed afterwards. Button positions depend only on the widget's size and on which buttons
 * are shown.
 */
#include "DBNavigator.h"

#include <QMessageBox>
#include <QToolButton>

#include "DataSource.h"
#include "Glyphs.h"
#include "Table.h"

namespace {

struct ButtonLook {
    const char* name;
    const char* hint;
    TGlyph glyph;
};

// Indexed by TNavigateBtn, so the rows must stay in the enum's order: the constructor casts a
// row's index to the button code it sends.
constexpr ButtonLook Looks[TDBNavigator::ButtonCount] = {
    {"nbFirst", "First record", TGlyph::NavFirst},    {"nbPrior", "Prior record", TGlyph::NavPrior},
    {"nbNext", "Next record", TGlyph::NavNext},       {"nbLast", "Last record", TGlyph::NavLast},
    {"nbInsert", "Insert record", TGlyph::NavInsert}, {"nbDelete", "Delete record", TGlyph::NavDelete},
    {"nbEdit", "Edit record", TGlyph::NavEdit},       {"nbPost", "Post edit", TGlyph::NavPost},
    {"nbCancel", "Cancel edit", TGlyph::NavCancel},   {"nbRefresh", "Refresh data", TGlyph::NavRefresh},
};

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < ButtonCount; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(Looks[i].name);
        b->setToolTip(Looks[i].hint);
        b->setIcon(Glyph(Looks[i].glyph));
        b->setAutoRaise(true);
        // A click leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(false);
        connect(b, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); });
        buttons_[i] = b;
    }
}

// Unbinding drops the subscription, whose callback holds this object; a bound source must
// therefore still exist here.
TDBNavigator::~TDBNavigator() { SetDataSource(nullptr); }

void TDBNavigator::SetDataSource(TDataSource* ds) {
    // The subscription number belongs to the old source, so it is given back before ds_ changes.
    if (ds_) ds_->Unsubscribe(subscription_);
    ds_ = ds;
    if (ds_) subscription_ = ds_->Subscribe([this](TDataEvent) { UpdateButtons(); });
    UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(std::initializer_list<TNavigateBtn> visible) {
    for (QToolButton* b : buttons_) b->setVisible(false);
    for (TNavigateBtn n : visible) buttons_[n]->setVisible(true);
    LayoutButtons();
}

int TDBNavigator::VisibleButtonCount() const {
    int n = 0;
    // isVisibleTo also counts correctly while the window itself is not yet shown, when isVisible
    // would be false for every button.
    for (QToolButton* b : buttons_) n += b->isVisibleTo(this) ? 1 : 0;
    return n;
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutButtons();
}

void TDBNavigator::LayoutButtons() {
    const int n = VisibleButtonCount();
    if (n == 0) return;
    // Whole-pixel division: 4 buttons in 250 pixels get 62 each, and the last 2 pixels stay blank.
    const int w = width() / n;
    int x = 0;
    for (QToolButton* b : buttons_) {
        if (!b->isVisibleTo(this)) continue;
        b->setGeometry(x, 0, w, height());
        x += w;
    }
}

void TDBNavigator::UpdateButtons() {
    TTable* t = ds_ ? ds_->DataSet() : nullptr;
    const bool active = t && t->Active();
    const TDataSetState state = active ? t->State() : dsInactive;
    const bool browsing = state == dsBrowse;
    const bool editing = state == dsEdit || state == dsInsert;
    const bool canModify = active && !t->ReadOnly();
    // Being at both ends at once counts as having no record to edit or delete.
    const bool empty = !active || (t->Bof() && t->Eof());
    buttons_[nbFirst]->setEnabled(active && !t->Bof());
    buttons_[nbPrior]->setEnabled(active && !t->Bof());
    buttons_[nbNext]->setEnabled(active && !t->Eof());
    buttons_[nbLast]->setEnabled(active && !t->Eof());
    buttons_[nbInsert]->setEnabled(canModify);
    buttons_[nbDelete]->setEnabled(canModify && browsing && !empty);
    buttons_[nbEdit]->setEnabled(canModify && browsing && !empty);
    buttons_[nbPost]->setEnabled(editing);
    buttons_[nbCancel]->setEnabled(editing);
    buttons_[nbRefresh]->setEnabled(active);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
    TTable* t = ds_ ? ds_->DataSet() : nullptr;
    if (!t || !t->Active()) return;
    // A refusal returns before the delete question is asked.
    if (guard_ && !guard_(button)) return;
    switch (button) {
        case nbFirst:
            t->First();
            break;
        case nbPrior:
            t->Prior();
            break;
        case nbNext:
            t->Next();
            break;
        case nbLast:
            t->Last();
            break;
        case nbInsert:
            t->Insert();
            break;
        case nbDelete:
            // Cancel is the default button, so pressing Enter straight away keeps the record.
            if (QMessageBox::question(window(), "Confirm", "Delete record?",
                                      QMessageBox::Ok | QMessageBox::Cancel,
                                      QMessageBox::Cancel) == QMessageBox::Ok)
                t->Delete();
            break;
        case nbEdit:
            t->Edit();
            break;
        case nbPost:
            t->Post();
            break;
        case nbCancel:
            t->Cancel();
            break;
        case nbRefresh:
            t->Refresh();
            break;
    }
    // Bof and Eof change without a notification when a move finds no further record.
    UpdateButtons();
}
