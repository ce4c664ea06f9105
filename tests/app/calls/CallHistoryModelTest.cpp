/*
 * Checks TCallHistoryModel, the table over a CallHistory whose lines group into calls by key stems
 * ending in _kdo, _nazev, _odkaz and _cas. Each test builds a CallHistory and a model built over
 * that same object. It then changes the history through SetEntry or assignment and calls Refresh,
 * so the model's signals and rows can be checked against the new lines. Filter, sort, scope,
 * unseen and clock settings go through the model's setters before rows are read back through
 * ValueRole cells or Caller. The parameter tables list expected callers top to bottom.
 */
#include "CallHistoryModel.h"

#include "CallHistory.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// Builds the four lines of one call under stem t; the _cas value is t itself, so the time column
// of these calls shows the stem.
QStringList Call(const QString& t, const QString& kdo, const QString& nazev, const QString& odkaz) {
    return {t + "_kdo=" + kdo, t + "_nazev=" + nazev, t + "_odkaz=" + odkaz, t + "_cas=" + t};
}

// Every cell of the shown rows as the history holds it, row by row, columns joined by "|".
QStringList Rows(const TCallHistoryModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.data(model.index(row, column), TCallHistoryModel::ValueRole).toString();
        rows << cells.join(u'|');
    }
    return rows;
}

// Three calls, with two lines between them that belong to no call stem and a last call given only
// by its _kdo line; Model is built over the History member, so later changes to History reach it
// on Refresh.
class HistoryModel : public testing::Test {
protected:
    CallHistory History{Call("1.1.2026 8:00:00", "111", "Jana Nováková", "http://crm/1") +
                        QStringList{"poznamka bez klice", "jiny=radek"} +
                        Call("1.1.2026 8:00:00 #2", "222", "Účetní oddělení", "http://crm/2") +
                        QStringList{"2.1.2026 9:00:00_kdo=333"}};
    TCallHistoryModel Model{History};
};

// Rows run from the last call in the history to the first, so the lone _kdo call, added last, is
// row 0 and shows its stem as time.
TEST_F(HistoryModel, ListsEveryCallNewestFirst) {
    EXPECT_EQ(Model.columnCount(), 4);
    QStringList headers;
    for (int column = 0; column < 4; ++column)
        headers << Model.headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Čas", "Volající", "Jméno", "Odkaz"}));
    // A first click on a column's title sorts the time newest first, the texts A to Z.
    QList<int> firstOrders;
    for (int column = 0; column < 4; ++column)
        firstOrders << Model.headerData(column, Qt::Horizontal, Qt::InitialSortOrderRole).toInt();
    EXPECT_EQ(firstOrders, (QList<int>{Qt::DescendingOrder, Qt::AscendingOrder, Qt::AscendingOrder,
                                       Qt::AscendingOrder}));
    // A call without its "_cas" line shows the time stamp of its keys.
    EXPECT_EQ(Rows(Model), (QStringList{"2.1.2026 9:00:00|333||",
                                        "1.1.2026 8:00:00 #2|222|Účetní oddělení|http://crm/2",
                                        "1.1.2026 8:00:00|111|Jana Nováková|http://crm/1"}));
    // Link and Caller take a shown row, and a row outside the table, 3 past the end or -1, gives
    // an empty string.
    EXPECT_EQ(Model.Link(1), "http://crm/2");
    EXPECT_EQ(Model.Caller(2), "111");
    EXPECT_EQ(Model.Link(3), QString());
    EXPECT_EQ(Model.Caller(-1), QString());
}

// One filter text as UTF-8 and the callers it must leave shown.
struct FilterCase {
    const char* text;
    QStringList callers; // shown, newest first
};

// Runs the filter table over the HistoryModel fixture's three calls.
class HistoryFilter : public HistoryModel, public testing::WithParamInterface<FilterCase> {};

TEST_P(HistoryFilter, FindsByNumberOrNameWithoutRegardToCaseAndDiacritics) {
    Model.SetFilter(QString::fromUtf8(GetParam().text));
    QStringList callers;
    for (int row = 0; row < Model.rowCount(); ++row)
        callers << Model.Caller(row);
    EXPECT_EQ(callers, GetParam().callers);
    // CallCount stays 3 whatever the filter hides, so it counts the calls in the history, not the
    // shown rows.
    EXPECT_EQ(Model.CallCount(), 3);
}

// The filter ignores case, diacritics and surrounding blanks and searches the caller number and
// the name, but not the link, as crm finds nothing. The text n leaves out 333, whose call has no
// name. A text whose words come one from the number and one from the name finds nothing, whether
// split by a blank or a newline.
INSTANTIATE_TEST_SUITE_P(Table, HistoryFilter,
                         testing::Values(FilterCase{"", {"333", "222", "111"}},
                                         FilterCase{"ucetni", {"222"}},
                                         FilterCase{"ÚČETNÍ", {"222"}},
                                         FilterCase{"  oddeleni ", {"222"}},
                                         FilterCase{"novakova", {"111"}},
                                         FilterCase{"Nováková", {"111"}}, FilterCase{"22", {"222"}},
                                         FilterCase{"3", {"333"}}, FilterCase{"n", {"222", "111"}},
                                         FilterCase{"crm", {}}, FilterCase{"111\njana", {}},
                                         FilterCase{"111 jana", {}}, FilterCase{"xyz", {}}));

// A matching call emits one rowsInserted for row 0 alone; under a filter the new call fails, no
// row is inserted, yet the call is kept and shows once the filter is cleared.
TEST_F(HistoryModel, NewCallsAppearAtTheTopWhenTheyMatch) {
    std::vector<std::pair<int, int>> inserted;
    QObject::connect(
        &Model, &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    // Each line is split at its first '=' into key and value and written through SetEntry, as the
    // history would receive it.
    for (const QString& line : Call("3.1.2026 7:00:00", "444", "Účetní", "http://crm/4"))
        History.SetEntry(line.section(u'=', 0, 0), line.section(u'=', 1));
    // Refresh is what makes the model read the new lines; the signal count below rests on it.
    Model.Refresh();
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0], std::make_pair(0, 0));
    EXPECT_EQ(Model.Caller(0), "444");
    EXPECT_EQ(Model.rowCount(), 4);

    Model.SetFilter("ucetni");
    for (const QString& line : Call("3.1.2026 7:00:01", "555", "Jiný", "http://crm/5"))
        History.SetEntry(line.section(u'=', 0, 0), line.section(u'=', 1));
    Model.Refresh();
    // Still one insertion: the call from 555 fails the filter, and the two rows left are 444 and
    // 222, whose names fold to contain ucetni.
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(Model.rowCount(), 2);
    Model.SetFilter("");
    EXPECT_EQ(Model.Caller(0), "555");
    EXPECT_EQ(Model.CallCount(), 5);
}

// Assigning History a shorter set of lines and calling Refresh resets the model exactly once, and
// the rows are then read from the new lines alone.
TEST_F(HistoryModel, AHistoryThatShrankIsReadAnew) {
    int reset = 0;
    QObject::connect(&Model, &QAbstractItemModel::modelReset, [&] { ++reset; });
    History = CallHistory(Call("4.1.2026 7:00:00", "666", "", ""));
    Model.Refresh();
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(Rows(Model), QStringList{"4.1.2026 7:00:00|666||"});
}

// Call suffixes match in any case, while _kdox and a line without '=' give no cell. Calls order by
// where their stem first appears, reversed, so stem 8 comes first. When 7_kdo repeats, the later
// line's value 771 is shown, and stem 8, with no _cas line, shows its stem as time.
TEST(HistoryModelLines, CallKeysInAnyCaseAndCallsWhoseLinesStandApart) {
    const CallHistory history({"5_KDO=555", "5_Nazev=Jan", "5_kdox=9", "6_odkaz", "7_kdo=777",
                               "8_kdo=888", "7_nazev=Sedm", "5_Cas=pět", "8_odkaz=http://crm/8",
                               "7_kdo=771"});
    TCallHistoryModel model(history);
    EXPECT_EQ(Rows(model), (QStringList{"8|888||http://crm/8", "7|771|Sedm|", "pět|555|Jan|"}));
    // A call joined from lines apart is searched by the lines shown.
    for (const QString& text : {QStringLiteral("771"), QStringLiteral("sedm")}) {
        model.SetFilter(text);
        ASSERT_EQ(model.rowCount(), 1) << text.toStdString();
        EXPECT_EQ(model.Caller(0), "771");
    }
}

// Callers of the shown rows, top to bottom.
QStringList Callers(const TCallHistoryModel& model) {
    QStringList callers;
    for (int row = 0; row < model.rowCount(); ++row)
        callers << model.Caller(row);
    return callers;
}

// Callers are written with +420, with 00420, without country code and as a short number; stems 1
// to 4 make call 4 the top row.
class CallSearch : public testing::TestWithParam<FilterCase> {
protected:
    CallHistory History{Call("1", "+420 777 123 456", "Dávka volající č. 5", "") +
                        Call("2", "00420 602 111 222", "Jan Novák", "") +
                        Call("3", "777999000", "Recepce", "") + Call("4", "111", "", "")};
    TCallHistoryModel Model{History};
};

TEST_P(CallSearch, NumbersInAnyFormAndWordsInAnyOrder) {
    Model.SetFilter(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(Callers(Model), GetParam().callers);
}

// Blanks inside numbers are ignored. A text with +420 or 00420 before its digits finds numbers
// holding those digits with or without a country code, while a bare 420 finds only the two numbers
// written with one. Every word of the text must occur in the name, in any order and any case, and
// a text whose words are split between number and name finds nothing.
INSTANTIATE_TEST_SUITE_P(Table, CallSearch,
                         testing::Values(FilterCase{"777123", {"+420 777 123 456"}},
                                         FilterCase{"00420777", {"777999000", "+420 777 123 456"}},
                                         FilterCase{"+420 777", {"777999000", "+420 777 123 456"}},
                                         FilterCase{"602 111", {"00420 602 111 222"}},
                                         FilterCase{"+420602", {"00420 602 111 222"}},
                                         FilterCase{"420",
                                                    {"00420 602 111 222", "+420 777 123 456"}},
                                         FilterCase{"111", {"111", "00420 602 111 222"}},
                                         FilterCase{"davka 5", {"+420 777 123 456"}},
                                         FilterCase{"5 DÁVKA", {"+420 777 123 456"}},
                                         FilterCase{"novak jan", {"00420 602 111 222"}},
                                         FilterCase{"jan 5", {}}, FilterCase{"111 jan", {}}));

// Column to sort by, the order, and the callers expected top to bottom.
struct SortCase {
    int column;
    Qt::SortOrder order;
    QStringList callers;
};

// Stems 1 to 4, where calls 2 and 4 share caller 100, two names differ only in case, and calls 3
// and 4 share a link.
class CallSort : public testing::TestWithParam<SortCase> {
protected:
    CallHistory History{
        Call("1", "300", "Bára", "http://b") + Call("2", "100", "adam", "http://c") +
        Call("3", "200", "Čeněk", "http://a") + Call("4", "100", "Adam", "http://a")};
    TCallHistoryModel Model{History};
};

// Text columns sort without regard to case and diacritics; calls of the same text stay newest
// first.
TEST_P(CallSort, SortsByTheColumn) {
    Model.sort(GetParam().column, GetParam().order);
    EXPECT_EQ(Callers(Model), GetParam().callers);
}

// Ties keep newest first. By link ascending, calls 4 and 3 share the first link and appear as 100
// then 200, ahead of call 1 and call 2. By name ascending, the two names that differ only in case
// fold alike, so call 4 comes before call 2, then call 1 and then call 3, whose leading Č sorts as
// c.
INSTANTIATE_TEST_SUITE_P(
    Table, CallSort,
    testing::Values(
        SortCase{TCallHistoryModel::Cas, Qt::DescendingOrder, {"100", "200", "100", "300"}},
        SortCase{TCallHistoryModel::Cas, Qt::AscendingOrder, {"300", "100", "200", "100"}},
        SortCase{TCallHistoryModel::Volajici, Qt::AscendingOrder, {"100", "100", "200", "300"}},
        SortCase{TCallHistoryModel::Volajici, Qt::DescendingOrder, {"300", "200", "100", "100"}},
        SortCase{TCallHistoryModel::Jmeno, Qt::AscendingOrder, {"100", "100", "300", "200"}},
        SortCase{TCallHistoryModel::Odkaz, Qt::AscendingOrder, {"100", "200", "300", "100"}}));

// A call that comes while the table is sorted by name takes its sorted row.
TEST_F(CallSort, NewCallTakesItsSortedRow) {
    // With rows sorted by name, the new call's name folds to sort after every name present, so it
    // goes in at row 4, the end, and not at the top.
    Model.sort(TCallHistoryModel::Jmeno, Qt::AscendingOrder);
    std::vector<int> inserted;
    QObject::connect(&Model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int) { inserted.push_back(first); });
    for (const QString& line : Call("5", "500", "Cyril", ""))
        History.SetEntry(line.section(u'=', 0, 0), line.section(u'=', 1));
    Model.Refresh();
    EXPECT_EQ(inserted, std::vector<int>{4});
    EXPECT_EQ(Callers(Model), (QStringList{"100", "100", "300", "200", "500"}));
}

TEST(CallCells, UnknownNameAndWholeTextsForTooltips) {
    const QString link = "http://crm.example/" + QString(300, u'x');
    const CallHistory history(Call("1", "111", "", link) + Call("2", "222", "   ", "") +
                              Call("3", "333", "Jan", ""));
    const TCallHistoryModel model(history);
    const auto cell = [&](int row, int column, int role) {
        return model.data(model.index(row, column), role);
    };
    // Rows run newest first, so row 2 is call 1 with the empty name and the 300-character link,
    // and row 1 is call 2, whose name is only blanks: both show Neznámý volající, while ValueRole
    // keeps the blanks.
    EXPECT_EQ(cell(2, TCallHistoryModel::Jmeno, Qt::DisplayRole), "Neznámý volající");
    EXPECT_EQ(cell(2, TCallHistoryModel::Jmeno, Qt::ToolTipRole), "Neznámý volající");
    EXPECT_EQ(cell(1, TCallHistoryModel::Jmeno, Qt::DisplayRole), "Neznámý volající");
    EXPECT_EQ(cell(1, TCallHistoryModel::Jmeno, TCallHistoryModel::ValueRole), "   ");
    EXPECT_EQ(cell(0, TCallHistoryModel::Jmeno, Qt::DisplayRole), "Jan");
    // Tooltips give the whole link and the time text, and an empty link gives no tooltip value at
    // all.
    EXPECT_EQ(cell(2, TCallHistoryModel::Odkaz, Qt::ToolTipRole), link);
    EXPECT_EQ(cell(2, TCallHistoryModel::Cas, Qt::ToolTipRole), "1");
    EXPECT_FALSE(cell(1, TCallHistoryModel::Odkaz, Qt::ToolTipRole).isValid());
    // CallKey gives the row's stem; row 0 is the newest call, stem 3.
    EXPECT_EQ(model.CallKey(0), "3");
}

// Today's calls by the model's clock, and the calls the user has not seen, by their keys.
class CallScope : public testing::Test {
protected:
    // Stamps are made with CallTimeStamp in the system locale.
    static QString Stamp(const QDateTime& when) { return CallTimeStamp(when, QLocale::system()); }
    // Noon of one day; Yesterday is a day earlier and Morning three hours earlier on the same day.
    const QDateTime Now{QDate(2026, 12, 10), QTime(12, 0)};
    const QString Yesterday = Stamp(Now.addDays(-1));
    const QString Morning = Stamp(Now.addSecs(-3 * 3600));
    CallHistory History{Call(Yesterday, "100", "Včera", "") + Call(Morning, "200", "Ráno", "") +
                        Call(Morning + " #2", "300", "Ráno znovu", "")};
    TCallHistoryModel Model{History};

    void SetUp() override {
        // The model asks this clock for the current time, so Today is judged against Now.
        Model.SetClock([this] { return Now; });
    }
    // UnseenRole of column 0 for each shown row, top to bottom.
    QList<bool> UnseenRows() const {
        QList<bool> rows;
        for (int row = 0; row < Model.rowCount(); ++row)
            rows << Model.data(Model.index(row, 0), TCallHistoryModel::UnseenRole).toBool();
        return rows;
    }
};

// Today keeps the two morning calls, newest first, and a filter narrows rows within the scope.
TEST_F(CallScope, TodayUnseenAndAll) {
    Model.SetScope(TCallHistoryModel::Scope::Today);
    EXPECT_EQ(Callers(Model), (QStringList{"300", "200"}));
    Model.SetFilter("znovu");
    EXPECT_EQ(Callers(Model), QStringList{"300"});
    Model.SetFilter("");

    // SetUnseen takes call stems, and the third stem names no call yet; Unseen then shows only the
    // listed calls, newest first.
    Model.SetUnseen({Yesterday, Morning + " #2", "10 Dec 2026 11:59:59"});
    Model.SetScope(TCallHistoryModel::Scope::Unseen);
    EXPECT_EQ(Callers(Model), (QStringList{"300", "100"}));
    Model.SetScope(TCallHistoryModel::Scope::All);
    // UnseenRole marks rows in All too: 300 and 100 are listed and 200 is not.
    EXPECT_EQ(UnseenRows(), (QList<bool>{true, false, true}));

    // A call whose key was named before it came is unseen as it comes.
    Model.SetScope(TCallHistoryModel::Scope::Unseen);
    for (const QString& line : Call("10 Dec 2026 11:59:59", "400", "", ""))
        History.SetEntry(line.section(u'=', 0, 0), line.section(u'=', 1));
    Model.Refresh();
    EXPECT_EQ(Callers(Model), (QStringList{"400", "300", "100"}));
    // Clearing the unseen stems empties the Unseen scope at once, with no Refresh.
    Model.SetUnseen({});
    EXPECT_EQ(Model.rowCount(), 0);
}

// The day turns while the window stays open: the calls of the day before leave "Dnes".
TEST_F(CallScope, TodayFollowsTheClock) {
    Model.SetScope(TCallHistoryModel::Scope::Today);
    QDateTime now = Now.addDays(-1);
    // The clock captures now by reference. Setting the clock already applies it: a day back, only
    // the 100 call is today. After now moves forward, Refresh judges the scope anew.
    Model.SetClock([&] { return now; });
    EXPECT_EQ(Callers(Model), QStringList{"100"});
    now = Now;
    Model.Refresh();
    EXPECT_EQ(Callers(Model), (QStringList{"300", "200"}));
}

// Case is lowered and diacritics dropped, while digits, '+' and blanks stay as they are.
TEST(FoldForSearch, DropsCaseAndDiacritics) {
    EXPECT_EQ(FoldForSearch(u"Účetní ODDĚLENÍ Žluťoučký kůň"),
              QStringLiteral("ucetni oddeleni zlutoucky kun"));
    EXPECT_EQ(FoldForSearch(u"+420 777"), QStringLiteral("+420 777"));
}

} // namespace
