/*
 * Checks CallHistory, an ordered list of key=value lines. SetEntry replaces, appends or deletes by
 * a key compared without regard to case. UniqueCallKey picks a free stem for a call's time stamp,
 * AddCall writes a whole call, and CallTimeStamp formats the stamp for a locale. Table tests pin
 * single cases, and seeded mt19937 runs compare CallHistory step by step with the plain versions
 * written here, PlainHistory and FirstFreeStem. Failure messages carry the seed and step, so a
 * failing run can be repeated.
 */
#include "CallHistory.h"

#include <QSet>
#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

namespace {

// Converts each UTF-8 literal to QString, for cases with accented text.
QStringList Utf8Lines(std::initializer_list<const char*> lines) {
    QStringList result;
    for (const char* line : lines)
        result << QString::fromUtf8(line);
    return result;
}

// One named SetEntry case: the lines loaded, the entries applied in order, and the lines expected
// after.
struct EntryCase {
    const char* name;
    QStringList before;
    std::vector<std::pair<const char*, const char*>> entries; // key, value (UTF-8)
    QStringList after;
};

// gtest prints only the case name when it shows a failing parameter.
void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.name;
}

class SetEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SetEntryTest, ChangesTheLines) {
    CallHistory history(GetParam().before);
    for (const auto& [key, value] : GetParam().entries)
        history.SetEntry(QString::fromUtf8(key), QString::fromUtf8(value));
    EXPECT_EQ(history.Lines(), GetParam().after);
    // Count must equal the number of lines left.
    EXPECT_EQ(history.Count(), GetParam().after.size());
}

// A value replaces the first line whose text before its first '=' matches the key in any case, and
// that line is written with the key as given. An empty value deletes that line, or does nothing.
// Lines without '=' never match. Tracing OnlyTheTextBeforeTheFirstEqualsIsTheKey: key k=a misses
// k=a=b and appends k=a=x, deleting k removes k=a=b, k=y replaces k=a=x, whose key is k, and two
// deletions empty the list.
INSTANTIATE_TEST_SUITE_P(
    Entries, SetEntryTest,
    ::testing::Values(
        EntryCase{"AppendsToEmpty", {}, {{"k", "v"}}, {"k=v"}},
        EntryCase{"AppendsAsLastLine", {"a=1", "b=2"}, {{"c", "3"}}, {"a=1", "b=2", "c=3"}},
        EntryCase{"ReplacesInPlaceWithTheGivenKey",
                  {"x=1", "KEY=old", "y=2"},
                  {{"key", "new"}},
                  {"x=1", "key=new", "y=2"}},
        EntryCase{"AccentedKeyWithoutRegardToCase",
                  Utf8Lines({"ÚČET=1"}),
                  {{"účet", "2"}},
                  Utf8Lines({"účet=2"})},
        EntryCase{"ReplacesOnlyTheFirstOfDuplicates",
                  {"k=1", "a=0", "k=2"},
                  {{"K", "3"}},
                  {"K=3", "a=0", "k=2"}},
        EntryCase{"DeletingTheFirstMakesTheNextDuplicateFirst",
                  {"k=1", "a=0", "k=2", "K=3"},
                  {{"k", ""}, {"k", "x"}, {"k", ""}, {"k", "y"}},
                  {"a=0", "k=y"}},
        EntryCase{"EmptyValueOnMissingKeyAddsNothing", {"a=1"}, {{"b", ""}}, {"a=1"}},
        EntryCase{"DeletesUntilNoneIsLeft", {"k=1", "k=2"}, {{"k", ""}, {"k", ""}, {"k", ""}}, {}},
        EntryCase{"LinesWithoutEqualsNeverMatch",
                  {"k", "k:v", ""},
                  {{"k", "1"}, {"", "2"}},
                  {"k", "k:v", "", "k=1", "=2"}},
        EntryCase{
            "EmptyKeyMatchesALineStartingWithEquals", {"=v", "a=1"}, {{"", "w"}}, {"=w", "a=1"}},
        EntryCase{"OnlyTheTextBeforeTheFirstEqualsIsTheKey",
                  {"k=a=b"},
                  {{"k=a", "x"}, {"k", ""}, {"k", "y"}, {"k", ""}, {"k", ""}},
                  {}},
        EntryCase{"KeyWithEqualsAppendsBehindItsKeysDuplicates",
                  {"k=1", "k=2"},
                  {{"k=z", "3"}, {"k", ""}, {"k", ""}, {"K", "4"}},
                  {"K=4"}},
        EntryCase{"DeleteInTheMiddleKeepsLaterLinesFound",
                  {"a=1", "b=2", "c=3", "d=4"},
                  {{"b", ""}, {"d", "x"}, {"c", ""}, {"d", "y"}, {"a", "z"}},
                  {"a=z", "d=y"}},
        // Two records within the same second share their time stamp: the second one's entries
        // replace the first one's lines, and its empty name deletes the first one's name.
        EntryCase{"SecondRecordInTheSameSecond",
                  {"old=1"},
                  {{"T_kdo", "111"},
                   {"T_nazev", "Jan"},
                   {"T_odkaz", "http://a"},
                   {"T_cas", "T"},
                   {"T_kdo", "222"},
                   {"T_nazev", ""},
                   {"T_odkaz", "http://b"},
                   {"T_cas", "T"}},
                  {"old=1", "T_kdo=222", "T_odkaz=http://b", "T_cas=T"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The history rules written out plainly: a linear search for the first line whose text before
// its first "=" equals the key without regard to case.
class PlainHistory {
public:
    explicit PlainHistory(QStringList lines) : FLines(std::move(lines)) {}
    const QStringList& Lines() const { return FLines; }

    void SetEntry(const QString& key, const QString& value) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < FLines.size() && found < 0; ++i) {
            const qsizetype equals = FLines[i].indexOf(u'=');
            if (equals >= 0 && FLines[i].left(equals).toCaseFolded() == key.toCaseFolded())
                found = i;
        }
        // A non-empty value overwrites the found line or appends; an empty value removes the found
        // line, or changes nothing when none was found.
        if (!value.isEmpty() && found >= 0)
            FLines[found] = key + u'=' + value;
        else if (!value.isEmpty())
            FLines << key + u'=' + value;
        else if (found >= 0)
            FLines.removeAt(found);
    }

private:
    QStringList FLines;
};

// Random loads and entries over a few keys, in varied case, with "=" inside keys, duplicates
// and lines without "=", must leave exactly the lines the plain rules leave.
TEST(CallHistory, AgreesWithThePlainRulesOverRandomEntries) {
    // Keys cover case pairs, a non-ASCII pair, keys holding '=' and the empty key, so matching
    // through the text before the first '=' is exercised.
    const QStringList keys = {"a", "A", "b", "B", "ab", "a=b", "A=", "", "č", "Č"};
    // Two values in five are empty, so about two picks in five delete, and x=y puts a second '='
    // inside a value.
    const QStringList values = {"", "", "1", "2", "x=y"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&](const QStringList& from) {
            return from[std::uniform_int_distribution<qsizetype>(0, from.size() - 1)(random)];
        };
        QStringList loaded;
        const int loadedCount = std::uniform_int_distribution(0, 12)(random);
        for (int i = 0; i < loadedCount; ++i)
            loaded << (random() % 5 == 0 ? pick(keys) : pick(keys) + u'=' + pick(values));

        CallHistory history(loaded);
        PlainHistory plain(loaded);
        for (int step = 0; step < 300; ++step) {
            const QString key = pick(keys);
            const QString value = pick(values);
            history.SetEntry(key, value);
            plain.SetEntry(key, value);
            // Lines must agree after every step, so the first entry that diverges is the one
            // reported.
            ASSERT_EQ(history.Lines(), plain.Lines())
                << "seed " << seed << " step " << step << " key " << key.toStdString() << " value "
                << value.toStdString();
        }
    }
}

// Thousands of deletions in scattered order, of lines with duplicates further on, must keep
// every later line found.
TEST(CallHistory, KeepsFindingLinesAcrossThousandsOfDeletions) {
    // Each key k0 to k4999 is loaded twice: first all with value 0, then all with value 1.
    constexpr int Keys = 5000;
    QStringList loaded;
    for (int copy = 0; copy < 2; ++copy) {
        for (int i = 0; i < Keys; ++i)
            loaded << QString("k%1=%2").arg(i).arg(copy);
    }
    CallHistory history(loaded);
    const auto scattered = [](int i) {
        // i*7919 % 5000 visits every key once as i runs from 0 to 4999, since 7919 and 5000 share
        // no factor; i=1 gives 2919 and i=2 gives 838.
        return i * 7919 % Keys;
    };
    // Deleting with uppercase K removes each key's first copy, value 0, in scattered order, which
    // leaves the second copies as the earliest lines.
    for (int i = 0; i < Keys; ++i)
        history.SetEntry(QString("K%1").arg(scattered(i)), QString());
    // Setting w replaces each remaining copy in place and writes the key as K, so the lines stay
    // in load order, K0=w to K4999=w.
    for (int i = 0; i < Keys; ++i)
        history.SetEntry(QString("K%1").arg(scattered(i)), "w");
    history.SetEntry("new", "1");

    QStringList expected;
    for (int i = 0; i < Keys; ++i)
        expected << QString("K%1=w").arg(i);
    expected << "new=1";
    EXPECT_EQ(history.Lines(), expected);

    // Half the keys are deleted again, now in lowercase; NEW then replaces new=1 in place and must
    // find it behind the gaps.
    for (int i = 0; i < Keys; i += 2)
        history.SetEntry(QString("k%1").arg(scattered(i)), QString());
    history.SetEntry("NEW", "2");
    expected.clear();
    QSet<int> deleted;
    for (int i = 0; i < Keys; i += 2)
        deleted.insert(scattered(i));
    for (int i = 0; i < Keys; ++i) {
        if (!deleted.contains(i))
            expected << QString("K%1=w").arg(i);
    }
    expected << "NEW=2";
    EXPECT_EQ(history.Lines(), expected);
}

} // namespace

namespace {

// One named case: the lines loaded and the stem expected for one fixed stamp.
struct UniqueKeyCase {
    const char* name;
    QStringList lines;
    const char* expected;
};

void PrintTo(const UniqueKeyCase& c, std::ostream* out) {
    *out << c.name;
}

class UniqueCallKeyTest : public ::testing::TestWithParam<UniqueKeyCase> {};

// A stem is taken once any of its four call keys exists, in whatever case.
TEST_P(UniqueCallKeyTest, GivesTheFirstFreeStem) {
    EXPECT_EQ(CallHistory(GetParam().lines).UniqueCallKey(QStringLiteral("10.12.2026 3:28:55")),
              QString::fromUtf8(GetParam().expected));
}

// GapIsReused has the stamp and #3 taken, so #2 is given. In OtherKeysOfTheStampDoNotCount, a
// _jine key and the bare stamp key leave the stamp free.
INSTANTIATE_TEST_SUITE_P(
    Keys, UniqueCallKeyTest,
    ::testing::Values(
        UniqueKeyCase{"EmptyHistory", {}, "10.12.2026 3:28:55"},
        UniqueKeyCase{"OtherSecond", {"10.12.2026 3:28:54_kdo=1"}, "10.12.2026 3:28:55"},
        UniqueKeyCase{"TakenByCas", {"10.12.2026 3:28:55_cas=x"}, "10.12.2026 3:28:55 #2"},
        UniqueKeyCase{"TakenByAnyOfTheFour",
                      {"10.12.2026 3:28:55_odkaz=x", "10.12.2026 3:28:55 #2_nazev=y"},
                      "10.12.2026 3:28:55 #3"},
        UniqueKeyCase{"CaseDoesNotCount", {"10.12.2026 3:28:55_KDO=x"}, "10.12.2026 3:28:55 #2"},
        UniqueKeyCase{"GapIsReused",
                      {"10.12.2026 3:28:55_kdo=1", "10.12.2026 3:28:55 #3_kdo=3"},
                      "10.12.2026 3:28:55 #2"},
        UniqueKeyCase{"OtherKeysOfTheStampDoNotCount",
                      {"10.12.2026 3:28:55_jine=1", "10.12.2026 3:28:55=2"},
                      "10.12.2026 3:28:55"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first free stem found by trying " #2", " #3", … from the start every time.
QString FirstFreeStem(const CallHistory& history, const QString& stamp) {
    // A stem is taken when any of its four call keys is in the history.
    const auto taken = [&](const QString& stem) {
        return history.HasKey(stem + "_kdo") || history.HasKey(stem + "_nazev") ||
               history.HasKey(stem + "_odkaz") || history.HasKey(stem + "_cas");
    };
    QString stem = stamp;
    // Tries the stamp, then #2, #3 and on, from the start each time.
    for (int n = 2; taken(stem); ++n)
        stem = stamp + " #" + QString::number(n);
    return stem;
}

// Bursts of calls within a few seconds, stamps in varied case, and entries deleted in between
// (which free stems again): every key given is the one trying every stem would give.
TEST(UniqueCallKey, AgreesWithTryingEveryStem) {
    // The first two stamps differ only in case, so their stems collide and share numbering; the
    // third stamp is a second later.
    const QStringList stamps = {"1 Dec 2026 8:00:00", "1 DEC 2026 8:00:00", "1 Dec 2026 8:00:01"};
    const QStringList suffixes = {"_kdo", "_nazev", "_odkaz", "_cas"};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        // Stem #3 starts out taken while the stamp and #2 are free, so the first calls must fill
        // the gap and then skip #3.
        CallHistory history({"1 Dec 2026 8:00:00 #3_kdo=old"});
        QStringList stems;
        for (int step = 0; step < 400; ++step) {
            const QString stamp = stamps[random() % stamps.size()];
            // One step in five deletes one entry of a recorded stem; once all of a stem's lines
            // are gone, the stem is free again.
            if (random() % 5 == 0 && !stems.isEmpty()) {
                history.SetEntry(stems[random() % stems.size()] + suffixes[random() % 4], "");
                continue;
            }
            const QString expected = FirstFreeStem(history, stamp);
            // A stem handed out but never written must come back on the next request, since the
            // reference sees no line for it, so asking for a stem reserves nothing.
            const QString stem = history.UniqueCallKey(stamp);
            ASSERT_EQ(stem, expected) << "seed " << seed << " step " << step;
            // A call may leave out its name and link, or not be handled at all.
            if (random() % 4 == 0)
                continue;
            history.SetEntry(stem + "_kdo", "111");
            // An empty name writes no _nazev line, so the stem is then held by _kdo and _cas
            // alone.
            history.SetEntry(stem + "_nazev", random() % 2 ? "Jan" : "");
            history.SetEntry(stem + "_cas", stamp);
            stems << stem;
        }
    }
}

// A call recorded at once writes what its stamp, its stem and its four entries one by one
// write: over calls of one second and the next, a stamp taken before, a stamp in capitals,
// another locale, and values left out or holding control characters; the lines it adds are
// then found as any other.
TEST(AddCall, WritesWhatTheFourEntriesOneByOneWrite) {
    // Adding 400 ms stays within the same second, so that stamp repeats, while adding a second or
    // a day gives new stamps.
    const QDateTime second(QDate(2026, 12, 10), QTime(3, 28, 55));
    const QLocale czech(QStringLiteral("cs_CZ"));
    const QLocale c = QLocale::c();
    // A call as AddCall takes it; locale refers to czech or c above, which outlive the array.
    struct Call {
        QDateTime when;
        const QLocale& locale;
        QString kdo, nazev, odkaz;
    };
    const Call calls[] = {
        {second, czech, "111", "Účetní", "http://crm/1"},
        {second.addMSecs(400), czech, "222", "", ""},
        {second, c, "333\t", "a\r\nb", "http://crm/3"},
        {second.addSecs(1), czech, "444", "Jan", ""},
        {second, czech, "", "", ""},
        {second.addDays(1), czech, "555", "\x01", "x"},
    };
    // Starts with #2 of the czech stamp taken under an uppercase key, the C-locale stamp taken in
    // capitals, and a line of no call.
    CallHistory added(
        Utf8Lines({"10.12.2026 3:28:55 #2_KDO=starý", "10 DEC 2026 03:28:55_cas=x", "jiný=1"}));
    // entries starts from the same lines and is built by the public steps one by one, while added
    // gets AddCall alone; both must end with the same lines.
    CallHistory entries = added;
    for (const Call& call : calls) {
        const QString stamp = CallTimeStamp(call.when, call.locale);
        // The stem comes from entries before this call's lines are written, matching the state
        // added is in at that point.
        const QString t = entries.UniqueCallKey(stamp);
        entries.SetEntry(t + "_kdo", call.kdo);
        entries.SetEntry(t + "_nazev", call.nazev);
        entries.SetEntry(t + "_odkaz", call.odkaz);
        entries.SetEntry(t + "_cas", stamp);
        // AddCall returns the stem it used; the fifth call, with all three values empty, writes
        // only its _cas line.
        EXPECT_EQ(added.AddCall(call.when, call.locale, call.kdo, call.nazev, call.odkaz), t);
    }
    EXPECT_EQ(added.Lines(), entries.Lines().ToStringList());
    // Later updates and deletions, in other case, on keys AddCall wrote must change both histories
    // alike, so lines AddCall adds are found by SetEntry just as the others.
    for (CallHistory* history : {&added, &entries}) {
        history->SetEntry(QStringLiteral("10.12.2026 3:28:55_KDO"), QStringLiteral("nový"));
        history->SetEntry(QStringLiteral("10.12.2026 3:28:55 #3_nazev"), QString());
    }
    EXPECT_EQ(added.Lines(), entries.Lines().ToStringList());
}

// Carriage return, line feed, tab, 0x01 and 0x1f each become one blank, so CR LF gives two; 0x7f
// and U+0085 are kept.
TEST(SetEntry, ControlCharactersInTheValueBecomeBlanks) {
    CallHistory history;
    history.SetEntry(QStringLiteral("k"),
                     QString::fromUtf8("a\rb\nc\r\nd\te\x01\x1f|\x7f|\xc2\x85"));
    // A value of only CR LF becomes two blanks, which is not empty, so the line is still written.
    history.SetEntry(QStringLiteral("only"), QStringLiteral("\r\n"));
    EXPECT_EQ(history.Lines(),
              (QStringList{QString::fromUtf8("k=a b c  d e  |\x7f|\xc2\x85"), "only=  "}));
}

struct StampCase {
    const char* locale;
    const char* expected;
};

class CallTimeStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(CallTimeStampTest, ShortDateAndLongTimeWithoutZone) {
    // The time is given in UTC, yet the stamp carries no zone: the date in the locale's short form
    // and the time in its long form, with 12-hour AM for en_US.
    const QDateTime when(QDate(2026, 12, 10), QTime(3, 28, 55), Qt::UTC);
    EXPECT_EQ(CallTimeStamp(when, QLocale(QString::fromLatin1(GetParam().locale))),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Locales, CallTimeStampTest,
                         ::testing::Values(StampCase{"cs_CZ", "10.12.2026 3:28:55"},
                                           StampCase{"C", "10 Dec 2026 03:28:55"},
                                           StampCase{"en_US", "12/10/2026 3:28:55 AM"},
                                           StampCase{"de_DE", "10.12.2026 03:28:55"},
                                           StampCase{"en_GB", "10/12/2026 03:28:55"}));

// The program takes the system's locale: the one the tests run under, C.UTF-8.
TEST(CallTimeStamp, SystemLocaleOfTheTests) {
    // The time carries no zone, and the expected text is the C locale's form.
    const QDateTime when(QDate(2026, 12, 10), QTime(3, 28, 55));
    EXPECT_EQ(CallTimeStamp(when, QLocale::system()), QStringLiteral("10 Dec 2026 03:28:55"));
}

} // namespace
