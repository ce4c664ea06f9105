/*
 * Tests the call-history window over a TCallHistoryModel fed from CallHistory's "N_key=value"
 * strings: sorting by header clicks, the all/today/unseen filters with the search box and count
 * label, the row menu's open and copy actions, tooltips on clipped cells, Escape, the reset when
 * the window is shown again, and the tab order. The fixture builds four calls around a fixed Now
 * and points the model's clock at it in SetUp, so which calls count as today does not depend on
 * when the tests run. Input goes through sendEvent, which delivers synchronously, so each check
 * can follow its event directly.
 */
#include "HistoryWindow.h"

#include "CallHistory.h"
#include "CallHistoryModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QToolTip>
#include <gtest/gtest.h>
#include <vector>

namespace {

QStringList Call(const QString& t, const QString& kdo, const QString& nazev) {
    return {t + "_kdo=" + kdo, t + "_nazev=" + nazev, t + "_odkaz=http://crm.example/" + kdo,
            t + "_cas=" + t};
}

// The click lands on the middle of the section in viewport coordinates; the release carries no
// held buttons, as a real release does.
void ClickHeader(QHeaderView* header, int section) {
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                    header->height() / 2);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(header->viewport(), &click);
    }
}

void PressKey(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// Four calls of today and yesterday, one without a number and one without a name, shown in a
// window on the model's clock.
class HistoryWindowTest : public testing::Test {
protected:
    // Yesterday and Recently are kept as stamps so tests can mark those two calls unseen by them.
    static QString Stamp(const QDateTime& when) { return CallTimeStamp(when, QLocale::system()); }
    // Members are initialised in declaration order, so Now must stay above the stamps derived from
    // it, and History above Model and Window, which are built on it.
    const QDateTime Now{QDate(2026, 12, 10), QTime(12, 0)};
    const QString Yesterday = Stamp(Now.addDays(-1));
    const QString Recently = Stamp(Now.addSecs(-60));
    // The calls: Adam 100 yesterday, Čeněk 200 an hour ago, 300 without a name a minute ago, and
    // Recepce without a number at Now.
    CallHistory History{Call(Yesterday, "100", "Adam") +
                        Call(Stamp(Now.addSecs(-3600)), "200", "Čeněk") +
                        Call(Recently, "300", "") + Call(Stamp(Now), "", "Recepce")};
    TCallHistoryModel Model{History};
    THistoryWindow Window{Model};

    void SetUp() override {
        Model.SetClock([this] { return Now; });
        Window.show();
    }
    // The names in the table's rows, top down.
    QStringList Names() const {
        QStringList names;
        for (int row = 0; row < Model.rowCount(); ++row)
            names << Model.index(row, TCallHistoryModel::Jmeno).data().toString();
        return names;
    }
    int CurrentRow() const { return Window.Table->currentIndex().row(); }
};

// Newest first; the nameless call is shown as "Neznámý volající".
const QStringList NewestFirst{"Recepce", "Neznámý volající", "Čeněk", "Adam"};

TEST_F(HistoryWindowTest, HeaderClickSortsFirstAToZThenBack) {
    QHeaderView* header = Window.Table->horizontalHeader();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), TCallHistoryModel::Cas);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Names(), NewestFirst);

    // Row 2 is selected before sorting, yet the current row must be 0 afterwards.
    Window.Table->selectRow(2);
    ClickHeader(header, TCallHistoryModel::Jmeno);
    EXPECT_EQ(header->sortIndicatorSection(), TCallHistoryModel::Jmeno);
    // Ascending by name puts the nameless call first, ahead of Adam, so sorting uses the empty
    // name rather than the shown placeholder.
    EXPECT_EQ(Names(), (QStringList{"Neznámý volající", "Adam", "Čeněk", "Recepce"}));
    EXPECT_EQ(CurrentRow(), 0);
    ClickHeader(header, TCallHistoryModel::Jmeno);
    EXPECT_EQ(Names(), (QStringList{"Recepce", "Čeněk", "Adam", "Neznámý volající"}));
    ClickHeader(header, TCallHistoryModel::Volajici);
    // By number the call without one comes first, then 100, 200 and 300.
    EXPECT_EQ(Names(), (QStringList{"Recepce", "Adam", "Čeněk", "Neznámý volající"}));
    // Back on the time: newest first again, whatever the order of the column before.
    ClickHeader(header, TCallHistoryModel::Cas);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Names(), NewestFirst);
}

TEST_F(HistoryWindowTest, FiltersShowTodaysOrUnseenCallsAndTheCountFollows) {
    // Marks Adam and the nameless call 300 as unseen by their stamps.
    Model.SetUnseen({Yesterday, Recently});
    EXPECT_TRUE(Window.ShowAll->isChecked());
    EXPECT_EQ(Window.Count->text(), "Hovorů: 4");

    Window.ShowUnseen->click();
    EXPECT_EQ(Names(), (QStringList{"Neznámý volající", "Adam"}));
    EXPECT_EQ(Window.Count->text(), "Nalezeno 2 z 4 hovorů");
    EXPECT_EQ(CurrentRow(), 0);

    Window.ShowToday->click();
    EXPECT_FALSE(Window.ShowUnseen->isChecked());
    // Today drops only Adam from yesterday; choosing it unchecks Unseen, so the filters are
    // exclusive.
    EXPECT_EQ(Names(), (QStringList{"Recepce", "Neznámý volající", "Čeněk"}));
    // The search narrows the filtered calls further.
    Window.Search->setText("cenek");
    EXPECT_EQ(Names(), QStringList{"Čeněk"});
    // The count's total stays 4, all calls, whatever filter or search is active.
    EXPECT_EQ(Window.Count->text(), "Nalezeno 1 z 4 hovorů");

    Window.ShowAll->click();
    Window.Search->clear();
    EXPECT_EQ(Names(), NewestFirst);
    EXPECT_EQ(Window.Count->text(), "Hovorů: 4");
}

TEST_F(HistoryWindowTest, RowMenuOpensAndCopiesWhatTheCurrentCallHas) {
    std::vector<int> opened;
    Window.OnOpen = [&](int row) {
        opened.push_back(row);
    };
    QClipboard* clipboard = QApplication::clipboard();
    // A known text is set first, so a copy that does nothing leaves it visible.
    clipboard->setText("před");

    // The newest call has no number, the next no name.
    EXPECT_EQ(CurrentRow(), 0);
    EXPECT_TRUE(Window.OpenCall->isEnabled());
    // Row 0 is Recepce, which has no number, so only CopyNumber is off.
    EXPECT_FALSE(Window.CopyNumber->isEnabled());
    EXPECT_TRUE(Window.CopyName->isEnabled());
    Window.CopyName->trigger();
    EXPECT_EQ(clipboard->text(), "Recepce");
    Window.Table->selectRow(1);
    EXPECT_TRUE(Window.CopyNumber->isEnabled());
    EXPECT_FALSE(Window.CopyName->isEnabled());
    Window.CopyNumber->trigger();
    EXPECT_EQ(clipboard->text(), "300");
    // CopyName is disabled for the nameless call, so triggering it leaves "300" on the clipboard.
    Window.CopyName->trigger();
    EXPECT_EQ(clipboard->text(), "300");

    // A right click makes its row the current one and pops the menu up there.
    QWidget* viewport = Window.Table->viewport();
    const QPoint at = Window.Table->visualRect(Model.index(2, TCallHistoryModel::Jmeno)).center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &request);
    EXPECT_EQ(CurrentRow(), 2);
    EXPECT_TRUE(Window.RowMenu->isVisible());
    Window.RowMenu->hide();
    Window.OpenCall->trigger();

    // In a filtered table the row is the call shown there.
    Window.Search->setText("adam");
    Window.CopyNumber->trigger();
    EXPECT_EQ(clipboard->text(), "100");
    Window.OpenCall->trigger();
    EXPECT_EQ(opened, (std::vector<int>{2, 0}));

    // With no row left, every row action is disabled.
    Window.Search->setText("nikdo");
    EXPECT_FALSE(Window.OpenCall->isEnabled());
    EXPECT_FALSE(Window.CopyNumber->isEnabled());
    EXPECT_FALSE(Window.CopyName->isEnabled());
}

TEST_F(HistoryWindowTest, TooltipOnlyWhereTheCellCutsTheText) {
    const QModelIndex name = Model.index(2, TCallHistoryModel::Jmeno);
    const auto hover = [&] {
        const QPoint at = Window.Table->visualRect(name).center();
        QHelpEvent help(QEvent::ToolTip, at, Window.Table->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(Window.Table->viewport(), &help);
    };
    // At the default width "Čeněk" fits, so no tooltip; at 20 px the cell cuts it and the tooltip
    // shows the full name.
    hover();
    EXPECT_FALSE(QToolTip::isVisible());
    Window.Table->setColumnWidth(TCallHistoryModel::Jmeno, 20);
    hover();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Čeněk");
    // Hiding it keeps the tooltip from reaching later tests.
    QToolTip::hideText();
}

TEST_F(HistoryWindowTest, EscapeClosesFromTheSearchBoxAndTheTable) {
    for (QWidget* focus :
         {static_cast<QWidget*>(Window.Search), static_cast<QWidget*>(Window.Table)}) {
        // Shown again each round, since the previous Escape hid it.
        Window.show();
        PressKey(focus, Qt::Key_Escape);
        EXPECT_TRUE(Window.isHidden());
    }
}

TEST_F(HistoryWindowTest, ShownAgainItStartsUnfiltered) {
    Model.SetUnseen({Yesterday, Recently});
    Window.ShowUnseen->click();
    Window.Search->setText("a");
    ClickHeader(Window.Table->horizontalHeader(), TCallHistoryModel::Jmeno);
    Window.Table->selectRow(1);
    Window.Table->setFocus();

    // Closing and showing again must undo the filter, search, sort, selection and focus set above.
    Window.close();
    Window.show();
    EXPECT_EQ(Window.Search->text(), "");
    EXPECT_TRUE(Window.ShowAll->isChecked());
    EXPECT_EQ(Model.ShownScope(), TCallHistoryModel::Scope::All);
    EXPECT_EQ(Window.Table->horizontalHeader()->sortIndicatorSection(), TCallHistoryModel::Cas);
    EXPECT_EQ(Window.Table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Names(), NewestFirst);
    EXPECT_EQ(CurrentRow(), 0);
    EXPECT_EQ(Window.focusWidget(), Window.Search);
}

TEST_F(HistoryWindowTest, TabGoesSearchFiltersTableAndEveryStopIsNamed) {
    QStringList stops;
    QWidget* widget = Window.Search;
    // Follows the focus chain from Search, collecting accessible names of visible tab stops until
    // it returns; the guard of 100 ends a chain that never loops back.
    for (int guard = 0; guard < 100; ++guard) {
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus))
            stops << widget->accessibleName();
        widget = widget->nextInFocusChain();
        if (widget == Window.Search)
            break;
    }
    EXPECT_EQ(stops,
              (QStringList{"Hledat číslo nebo jméno", "Vše", "Dnes", "Nezobrazené", "Hovory"}));
    // The count label is no tab stop but still needs an accessible name.
    EXPECT_FALSE(Window.Count->accessibleName().isEmpty());
}

} // namespace
