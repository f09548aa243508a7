#pragma once
// The filter bar of the main window as a user drives it: its boxes found under their
// columns or by field, values typed and committed with real keys, a box's own menu opened
// with a right click, and the filter in force read off the status bar.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>

#include "WindowTestEnv.h"

namespace wintest {

class FilterWindowTest : public WindowTest {
protected:
    QWidget* Bar() { return Find<QWidget>("pnlFilters"); }
    QList<QComboBox*> Boxes() { return Bar()->findChildren<QComboBox*>(); }
    // Where a user sees a column: under its title, less the line after it, in window
    // coordinates.
    QRect ColumnRect(int dataColumn) {
        QHeaderView* header = Grid()->horizontalHeader();
        QRect r(header->sectionViewportPosition(dataColumn), 0,
                header->sectionSize(dataColumn) - Grid()->GridLineWidth(), header->height());
        r.moveTopLeft(header->viewport()->mapTo(&Window(), r.topLeft()));
        return r;
    }
    QPoint CellCenter(int row, int dataColumn) {
        return Grid()->visualRect(Grid()->model()->index(row, dataColumn)).center();
    }
    // The box shown right above a column's cells, or nullptr.
    QComboBox* BoxUnder(int dataColumn) {
        const QRect column = ColumnRect(dataColumn);
        for (QComboBox* box : Boxes()) {
            if (box->isVisible() && box->mapTo(&Window(), QPoint()).x() == column.left()) return box;
        }
        return nullptr;
    }
    static QString Items(QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        return items.join('|');
    }

    // Clicks into a box, selects its text and types over it.
    void Type(QComboBox* box, const QString& text) {
        Activate();
        QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
        ASSERT_TRUE(windriver::WaitFor([box] { return box->hasFocus(); }));
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) QTest::keyClick(box, Qt::Key_Delete);
        for (const QChar c : text) {
            // Letters beyond ASCII as a keyboard layout that has them sends them.
            const auto key = c.unicode() < 128 ? Qt::Key(0) : Qt::Key(c.toUpper().unicode());
            if (key)
                QTest::sendKeyEvent(QTest::Click, box, key, c, Qt::NoModifier);
            else
                QTest::keyClick(box, c.toLatin1());
        }
    }
    // A key pressed and released, each going where the keyboard focus is at that moment.
    static void Key(Qt::Key key) {
        QTest::keyPress(QApplication::focusWidget(), key);
        QTest::keyRelease(QApplication::focusWidget(), key);
    }
    void Commit(QComboBox* box, const QString& text) {
        Type(box, text);
        Key(Qt::Key_Return);
    }
    // The filter in force as the status bar's tip gives it: the expression, after
    // "Filtered: "; "" when the table is not filtered.
    QString Filter() {
        auto* label = Find<QLabel>("lblFiltered");
        return label->isVisible() ? "Filtered: " + label->toolTip() : "";
    }
    // The filter in force as the status bar says it.
    QString Words() {
        auto* label = Find<QLabel>("lblFiltered");
        return label->isVisible() ? label->text() : "";
    }
    // Opens a box's own menu with a right click and clicks its item of that name.
    void ChooseInBoxMenu(QComboBox* box, const char* item) {
        Activate();
        QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
        const QPoint at = box->lineEdit()->rect().center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, box->lineEdit()->mapToGlobal(at));
        QApplication::sendEvent(box->lineEdit(), &click);
        QMenu* menu = nullptr;
        ASSERT_TRUE(windriver::WaitFor([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }));
        QAction* action = menu->findChild<QAction*>(item);
        ASSERT_TRUE(action) << item;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        windriver::WaitFor([] { return !QApplication::activePopupWidget(); });
    }
    // The status bar once the new rows and their count are known.
    QString SettledStatus() {
        windriver::WaitFor([this] { return !Status().contains("counting"); });
        return Status();
    }
    // The values of a data column in the rows the grid shows, once the count is known.
    QString Rows(int dataColumn) {
        SettledStatus();
        QStringList rows;
        for (int row = 0; row < Grid()->model()->rowCount(); ++row) rows << Cell(row, dataColumn);
        return rows.join(' ');
    }
    void Click(const char* button) { QTest::mouseClick(Find<QAbstractButton>(button), Qt::LeftButton); }
    // Drops a box's list down and clicks its entry k, which then applies.
    static void Pick(QComboBox* box, int k) {
        box->showPopup();
        auto* list = qobject_cast<QListView*>(box->view());
        ASSERT_TRUE(windriver::WaitFor([list] { return list->isVisible(); }));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(box->model()->index(k, 0)).center());
        ASSERT_TRUE(windriver::WaitFor([list] { return !list->isVisible(); }));
        // The box applies a pick once the list has closed, from the events queued for it.
        QCoreApplication::sendPostedEvents(box, QEvent::MetaCall);
    }
    // The box of a field.
    QComboBox* BoxOf(const QString& field) {
        for (QComboBox* box : Boxes())
            if (box->accessibleName() == field) return box;
        ADD_FAILURE() << "no box for " << field.toStdString();
        return nullptr;
    }
};

}  // namespace wintest
