#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CallHistory;

// Lower-case text without diacritics, for searching: "Účetní" gives "ucetni".
QString FoldForSearch(QStringView text);

// The call history as a table of calls with the columns Čas, Volající, Jméno and Odkaz, the
// newest first until the view sorts it otherwise. A call is the lines whose keys share one
// stem T (its key, as UniqueCallKey gave it): "T_kdo", "T_nazev", "T_odkaz" and "T_cas"; lines
// of any other shape are not shown.
//
// The model reads the lines of the history it is given and never copies them: a call holds
// the positions of its lines, and for the search its key, caller and name, folded. It looks
// at the history only when told to (Refresh, Reload), so the history must not lose lines
// in between.
class TCallHistoryModel : public QAbstractTableModel {
public:
    enum Column { Cas, Volajici, Jmeno, Odkaz, ColumnCount };
    enum Role {
        // The cell's text as the history holds it; an unknown caller's name is empty here.
        ValueRole = Qt::UserRole + 1,
        // Whether the call is one the user has not seen (SetUnseen); the window marks such rows.
        UnseenRole,
    };
    // Which calls are shown besides the search: all ("Vše"), today's ("Dnes") or the unseen
    // ones ("Nezobrazené").
    enum class Scope { All, Today, Unseen };

    explicit TCallHistoryModel(const CallHistory& history, QObject* parent = nullptr);

    // Takes in the lines added since the last look; their calls appear in their sorted place
    // (the top, newest first) when the search and the scope let them through. A history that
    // has shrunk is read anew.
    void Refresh();
    // Reads the whole history anew.
    void Reload();

    // Shows only the calls that the text finds, compared without regard to case and
    // diacritics, blanks around it not counting; an empty text finds all. A call is found when
    // its name holds every word of the text, in any order, or its caller holds the whole text.
    // A text of a number (digits with blanks, "+", "-", "/", "(", ")" or ".") finds a caller
    // holding its digits in any of the forms "+420 777 123 456", "00420777123456",
    // "420777123456" and "777123456": "777123", "+420 777" and "00420777" all find each.
    void SetFilter(const QString& text);
    const QString& Filter() const { return FFilter; }

    void SetScope(Scope scope);
    Scope ShownScope() const { return FScope; }

    // The keys of the calls the user has not seen; a key not in the history is kept for the
    // call that may come with it.
    void SetUnseen(const QSet<QString>& callKeys);
    // The clock that says what today is for Scope::Today (the system's, unless set).
    void SetClock(std::function<QDateTime()> now);

    // The number of calls in the history, whether shown or not.
    int CallCount() const { return static_cast<int>(FCalls.size()); }
    // The shown row's link, caller and key; empty for a row that is not there.
    QString Link(int row) const;
    QString Caller(int row) const;
    QString CallKey(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display and tooltip: the cell's whole text, "Neznámý volající" for an empty name.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The column titles; a first click on a title sorts Čas newest first, the others A to Z.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Čas sorts by the order the calls were recorded in, the other columns by their text
    // without regard to case and diacritics, calls of the same text newest first.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    // Line positions of a call, -1 where the call has no such line, and where its search text
    // begins in FText: its key, caller folded, the caller's digits and name folded, one after
    // the other, of the lengths given.
    struct Call {
        int lines[ColumnCount] = {-1, -1, -1, -1};
        std::uint32_t textBegin = 0;
        std::uint16_t keyLength = 0;
        std::uint16_t callerLength = 0;
        std::uint16_t digitsLength = 0;
        std::uint16_t nameLength = 0;
    };
    // The pieces of a call's search text.
    struct Text {
        std::string_view key, caller, digits, name;
    };

    // Groups the lines from `first` on into calls appended to FCalls, with their search text.
    void Scan(int first);
    // Joins each run of lines read as a call from `firstNew` on to the first run of the same
    // stem, given each run's stem hash.
    void JoinRuns(size_t firstNew, const std::vector<std::uint32_t>& stemHashes);
    // Writes the call's search text at the end of FText from its lines.
    void WriteText(size_t call, QByteArrayView caller, QByteArrayView name, QByteArrayView key);
    Text TextOf(size_t call) const;
    // The calls in the current sort order, and the shown ones among them.
    void SortCalls();
    void ShowMatches();
    bool Matches(size_t call) const;
    // Whether call a stands before call b in the current sort order.
    bool Before(std::uint32_t a, std::uint32_t b) const;
    std::string SortKey(std::uint32_t call) const;
    // Every call's link, one after the other in `links`, and where each begins and ends there.
    void ReadLinks(std::string& links, std::vector<std::pair<size_t, size_t>>& linkAt) const;
    void MarkUnseen(size_t firstCall);
    // Today's date as the time stamps begin with it.
    void TakeToday();
    // The value of the call's line for the column, or empty.
    QString Value(const Call& call, Column column) const;
    const Call* CallAt(int row) const;

    const CallHistory& FHistory;
    int FScanned = 0; // lines looked at so far
    std::vector<Call> FCalls;
    std::string FText;
    std::vector<std::uint32_t> FOrder; // every call, in the sort order
    std::vector<std::uint32_t> FShown; // the shown ones among them, in that order
    std::vector<bool> FUnseen;         // by call
    QSet<QByteArray> FUnseenKeys;      // UTF-8
    QString FFilter;
    std::string FNeedle;             // the filter, folded, UTF-8
    std::vector<std::string> FWords; // its words
    std::string FNumber;             // its digits, when it is a number
    Scope FScope = Scope::All;
    std::vector<std::string> FToday; // today's date stamps, each followed by a blank
    int FSortColumn = Cas;
    Qt::SortOrder FSortOrder = Qt::DescendingOrder;
    std::function<QDateTime()> FNow;
};
