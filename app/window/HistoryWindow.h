#pragma once

#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class TCallHistoryModel;

// The window "Historie hovorů": a search box and the filters "Vše", "Dnes" and "Nezobrazené"
// above the table of calls, sorted by a click on a column's title, newest first until then.
// Unseen calls are bold with a dot before their time; a cell cut short shows its whole text
// as a tooltip. Enter, a double click or the row's context menu opens a call; the menu also
// copies the caller's number or name. Escape closes the window, and each time it is shown
// again it starts afresh: no search, "Vše", newest first, the first call selected, the cursor
// in the search box. It only draws and hands the user's choice on.
class THistoryWindow : public QWidget {
public:
    explicit THistoryWindow(TCallHistoryModel& model, QWidget* parent = nullptr);

    // Raised with the model's row when the user opens a call.
    std::function<void(int row)> OnOpen;

    QLineEdit* Search = nullptr;
    QPushButton* ShowAll = nullptr;
    QPushButton* ShowToday = nullptr;
    QPushButton* ShowUnseen = nullptr;
    QTableView* Table = nullptr;
    QLabel* Count = nullptr;
    // The row's context menu; its entries act on the current row and are enabled as its call
    // allows ("Kopírovat jméno" not for an unknown caller).
    QMenu* RowMenu = nullptr;
    QAction* OpenCall = nullptr;
    QAction* CopyNumber = nullptr;
    QAction* CopyName = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Reset();
    void SelectFirst();
    void OpenCurrent();
    void ShowCount();
    void EnableRowActions();
    QString CurrentValue(int column) const;

    TCallHistoryModel& FModel;
};
