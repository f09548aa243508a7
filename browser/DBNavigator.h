#pragma once
// The record navigator: a row of flat buttons that move through the table of a data
// source and edit its records. Buttons share the navigator's width equally.
#include <QWidget>
#include <array>
#include <functional>
#include <initializer_list>

class QToolButton;
class TDataSource;

enum TNavigateBtn {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh
};

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    static constexpr int ButtonCount = nbRefresh + 1;

    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    // Follows the table of ds (nullptr: none); the buttons are enabled as it allows.
    void SetDataSource(TDataSource* ds);
    // Shows these buttons, in their fixed order, and hides the others.
    void SetVisibleButtons(std::initializer_list<TNavigateBtn> buttons);
    int VisibleButtonCount() const;

    // What a click on the button does; nothing while no table is open. Delete asks
    // "Delete record?" first. The action guard runs first, so that a cell being typed in
    // hands its text to the record (or drops it, for Cancel) before the table acts; when
    // it returns false nothing happens.
    void BtnClick(TNavigateBtn button);
    void SetActionGuard(std::function<bool(TNavigateBtn)> guard) { guard_ = std::move(guard); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateButtons();
    void LayoutButtons();

    std::array<QToolButton*, ButtonCount> buttons_{};
    TDataSource* ds_ = nullptr;
    std::function<bool(TNavigateBtn)> guard_;
    int subscription_ = 0;
};
