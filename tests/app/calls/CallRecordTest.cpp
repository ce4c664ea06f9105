/*
 * Checks how SplitCallRecord cuts a colon-separated line into the six CallRecord fields. Table
 * rows go through SplitCallRecordTest, which compares each field on its own. A cap test builds
 * inputs exactly at and one past MaxNumberLength, MaxNameLength and MaxLinkLength.
 * SplitSevenFields restates the plain splitting rule step by step, and the last test runs every
 * string of 'a' and ':' up to eleven characters through both splits and requires the same fields.
 */
#include "CallRecord.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// One table row: name labels the generated test, text is decoded as UTF-8 before splitting, and
// expected holds all six fields.
struct SplitCase {
    const char* name;
    const char* text; // UTF-8
    CallRecord expected;
};

// Lets gtest print only the row's name for a failing case instead of dumping the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class SplitCallRecordTest : public ::testing::TestWithParam<SplitCase> {};

// Each field is compared separately, so a failure shows which of the six differs.
TEST_P(SplitCallRecordTest, GivesTheFields) {
    const CallRecord record = SplitCallRecord(QString::fromUtf8(GetParam().text));
    const CallRecord& expected = GetParam().expected;
    EXPECT_EQ(record.kdo, expected.kdo);
    EXPECT_EQ(record.kam, expected.kam);
    EXPECT_EQ(record.kod, expected.kod);
    EXPECT_EQ(record.typ, expected.typ);
    EXPECT_EQ(record.nazev, expected.nazev);
    EXPECT_EQ(record.odkaz, expected.odkaz);
}

// Builds the expected record from UTF-8 literals in the order kdo, kam, kod, typ, nazev, odkaz,
// the same order the brace initialisation in SplitSevenFields uses.
CallRecord Fields(const char* kdo, const char* kam, const char* kod, const char* typ,
                  const char* nazev, const char* odkaz) {
    return {QString::fromUtf8(kdo), QString::fromUtf8(kam),   QString::fromUtf8(kod),
            QString::fromUtf8(typ), QString::fromUtf8(nazev), QString::fromUtf8(odkaz)};
}

INSTANTIATE_TEST_SUITE_P(
    Records, SplitCallRecordTest,
    ::testing::Values(
        SplitCase{"HttpLinkJoinedBack",
                  "111:222:1:3:Účetní oddělení:http://server/index.php?action=DetailView&record=15",
                  Fields("111", "222", "1", "3", "Účetní oddělení",
                         "http://server/index.php?action=DetailView&record=15")},
        SplitCase{"LinkWithPortKeptWhole",
                  "111:222:1:3:Jan:http://crm.example:8080/index.php?action=DetailView&record=15",
                  Fields("111", "222", "1", "3", "Jan",
                         "http://crm.example:8080/index.php?action=DetailView&record=15")},
        SplitCase{"FurtherColonsDropped", "a:b:1:3:n:http://x/y:extra:more",
                  Fields("a", "b", "1", "3", "n", "http://x/y")},
        SplitCase{"TrailingColonAfterSchemeLinkDropped",
                  "a:b:1:3:n:http://x/y:", Fields("a", "b", "1", "3", "n", "http://x/y")},
        SplitCase{"TextAfterThePortDropped", "a:b:1:3:n:http://crm:8080/a:extra",
                  Fields("a", "b", "1", "3", "n", "http://crm:8080/a")},
        SplitCase{"PortAtTheEnd", "a:b:1:3:n:http://crm:8080",
                  Fields("a", "b", "1", "3", "n", "http://crm:8080")},
        SplitCase{"PortBeforeQuery", "a:b:1:3:n:http://crm:81?a=1:b",
                  Fields("a", "b", "1", "3", "n", "http://crm:81?a=1")},
        SplitCase{"PortBeforeFragment", "a:b:1:3:n:https://crm:443#top",
                  Fields("a", "b", "1", "3", "n", "https://crm:443#top")},
        SplitCase{"DigitsThenOtherTextIsNoPort", "a:b:1:3:n:http://crm:80x/a",
                  Fields("a", "b", "1", "3", "n", "http://crm")},
        SplitCase{"EmptyEighthFieldIsNoPort", "a:b:1:3:n:http://crm::8080",
                  Fields("a", "b", "1", "3", "n", "http://crm")},
        SplitCase{"NonAsciiDigitsAreNoPort", "a:b:1:3:n:http://crm:Ù¡Ù¢/a",
                  Fields("a", "b", "1", "3", "n", "http://crm")},
        SplitCase{"EmptySeventhFieldJoinsNothing", "a:b:1:3:n:http::8080/a",
                  Fields("a", "b", "1", "3", "n", "http")},
        SplitCase{"SixColonsNothingAfterSixth",
                  "a:b:1:3:n:link:", Fields("a", "b", "1", "3", "n", "link")},
        SplitCase{"LinkWithoutColon", "a:b:1:3:n:plain", Fields("a", "b", "1", "3", "n", "plain")},
        SplitCase{"OtherSchemeWithOneColon", "a:b:1:3:n:mailto:x@example.com",
                  Fields("a", "b", "1", "3", "n", "mailto:x@example.com")},
        SplitCase{"EmptyLink", "a:b:1:3:n:", Fields("a", "b", "1", "3", "n", "")},
        SplitCase{"EmptyLinkTrailingColon", "a:b:1:3:n::", Fields("a", "b", "1", "3", "n", "")},
        SplitCase{"NoLinkField", "a:b:1:3:n", Fields("a", "b", "1", "3", "n", "")},
        SplitCase{"TwoFields", "a:b", Fields("a", "b", "", "", "", "")},
        SplitCase{"NoColon", "abc", Fields("abc", "", "", "", "", "")},
        SplitCase{"Empty", "", Fields("", "", "", "", "", "")},
        SplitCase{"EmptyFieldsKeepPositions", "::1:::", Fields("", "", "1", "", "", "")},
        SplitCase{"BlanksAndTildeUntouched",
                  " 1~2 :x: 1 :3:  ", Fields(" 1~2 ", "x", " 1 ", "3", "  ", "")}),
    [](const auto& info) { return std::string(info.param.name); });

// A name holding colons ends at the first ":http://" or ":https://" after the type field;
// records without such a name split as the plain rule does.
INSTANTIATE_TEST_SUITE_P(
    NamesWithColons, SplitCallRecordTest,
    ::testing::Values(
        SplitCase{"ColonInName", "111:222:1:3:Firma: Novák a spol.:http://crm.example/?record=15",
                  Fields("111", "222", "1", "3", "Firma: Novák a spol.",
                         "http://crm.example/?record=15")},
        SplitCase{"SeveralColonsAndHttps", "a:b:1:2:Dávka: 5: sklad:https://crm:8443/x:extra",
                  Fields("a", "b", "1", "2", "Dávka: 5: sklad", "https://crm:8443/x")},
        SplitCase{"SchemeInCapitals", "a:b:1:3:A: B:HTTP://crm/x",
                  Fields("a", "b", "1", "3", "A: B", "HTTP://crm/x")},
        SplitCase{"FirstLinkEndsTheName", "a:b:1:3:n:http://x/a?u=http://y",
                  Fields("a", "b", "1", "3", "n", "http://x/a?u=http")},
        SplitCase{"EmptyNameBeforeLink", "a:b:1:3::https://x/y",
                  Fields("a", "b", "1", "3", "", "https://x/y")},
        SplitCase{"ColonNameWithoutWebLinkSplitsAsBefore", "a:b:1:3:Firma: Novák:mailto:x@y",
                  Fields("a", "b", "1", "3", "Firma", " Novák:mailto")},
        SplitCase{"SchemeWithoutSlashesIsNoLink", "a:b:1:3:A: B:http:x",
                  Fields("a", "b", "1", "3", "A", " B:http")},
        SplitCase{"LinkInTheTypeFieldDoesNotCount", "a:b:1:http://x",
                  Fields("a", "b", "1", "http", "//x", "")},
        SplitCase{"TextBeforeTheLinkJoinsTheName", "a:b:1:3:n:x:http://y",
                  Fields("a", "b", "1", "3", "n:x", "http://y")}),
    [](const auto& info) { return std::string(info.param.name); });

// Over-long fields are capped so that one call costs a few kilobytes at most.
TEST(SplitCallRecord, CapsTheFields) {
    // Inputs exactly at each cap must come back unchanged.
    const QString number(MaxNumberLength, u'9');
    const QString name(MaxNameLength, u'N');
    const QString link = "http://crm.example/" + QString(MaxLinkLength - 19, u'x');
    ASSERT_EQ(link.size(), MaxLinkLength);
    // Fields are number, number, "1", "3", name and link, each at its cap.
    CallRecord r = SplitCallRecord(number + ':' + number + ":1:3:" + name + ':' + link);
    EXPECT_EQ(r.kdo, number);
    EXPECT_EQ(r.kam, number);
    EXPECT_EQ(r.nazev, name);
    EXPECT_EQ(r.odkaz, link);

    // Each field is pushed one past its cap. kdo is the number plus '1', kam is '2' plus the
    // number because "1:2" is inserted, and the name gains a '+'. Numbers and names are cut to
    // cap-1 characters plus an ellipsis, so they keep the cap's length.
    r = SplitCallRecord(number + "1:2" + number + ":1:3:" + name + "+:" + link + 'x');
    EXPECT_EQ(r.kdo, number.left(MaxNumberLength - 1) + u'…');
    EXPECT_EQ(r.kam, '2' + number.left(MaxNumberLength - 2) + u'…');
    EXPECT_EQ(r.nazev, name.left(MaxNameLength - 1) + u'…');
    // A link one character too long is emptied rather than shortened.
    EXPECT_EQ(r.odkaz, "");
    // kod is still "1", so the extra characters in kdo and kam did not shift the later fields.
    EXPECT_EQ(r.kod, "1");

    // A name cut inside a surrogate pair loses the whole pair.
    const QString phone = QString::fromUtf8("📞");
    // The name is MaxNameLength+2 UTF-16 units: MaxNameLength-2 letters and two surrogate pairs. A
    // cut at MaxNameLength-1 units would end on the first pair's high surrogate, so that half is
    // dropped too, leaving only the letters and the ellipsis.
    r = SplitCallRecord("a:b:1:3:" + QString(MaxNameLength - 2, u'n') + phone + phone);
    EXPECT_EQ(r.nazev, QString(MaxNameLength - 2, u'n') + u'…');
}

// The seven-field split, step by step: six fields cut at the first colon of the record with
// one colon appended, a seventh up to the next colon, joined back onto the sixth.
CallRecord SplitSevenFields(const QString& text) {
    // The appended colon lets the last field present end at a colon like the others. For example
    // "a:b" becomes "a:b:", which gives "a" and "b".
    QString w = text + u':';
    QStringList fields;
    for (int i = 0; i < 6; ++i) {
        const qsizetype colon = w.indexOf(u':');
        // When the colons run out, the remaining fields are empty. continue rather than break
        // keeps exactly six entries, so fields[5] always exists.
        if (colon < 0) {
            fields << QString();
            continue;
        }
        fields << w.left(colon);
        w = w.mid(colon + 1);
    }
    const QString seventh = w.left(w.indexOf(u':'));
    // An empty piece joins nothing, so "a:b:1:3:n::" gives an empty link rather than ":".
    if (!seventh.isEmpty())
        fields[5] += u':' + seventh;
    return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

// Every record over a small alphabet without a port splits exactly as the seven-field rule does.
TEST(SplitCallRecord, MatchesTheSevenFieldSplitWithoutAPort) {
    // Every string of 'a' and ':' of length 0 to 11 is tried, 4095 in all. Bit i of the counter
    // puts a colon at position i. With no digits or scheme anywhere, neither the port rule nor the
    // name rule can apply.
    constexpr int MaxLength = 11;
    int compared = 0;
    for (int length = 0; length <= MaxLength; ++length) {
        for (int bits = 0; bits < (1 << length); ++bits) {
            QString text;
            for (int i = 0; i < length; ++i)
                text += (bits >> i & 1) ? u':' : u'a';
            ++compared;
            const CallRecord split = SplitCallRecord(text);
            const CallRecord sevenField = SplitSevenFields(text);
            // ASSERT stops at the first mismatch and prints the string that caused it.
            ASSERT_EQ(split.kdo, sevenField.kdo) << text.toStdString();
            ASSERT_EQ(split.kam, sevenField.kam) << text.toStdString();
            ASSERT_EQ(split.kod, sevenField.kod) << text.toStdString();
            ASSERT_EQ(split.typ, sevenField.typ) << text.toStdString();
            ASSERT_EQ(split.nazev, sevenField.nazev) << text.toStdString();
            ASSERT_EQ(split.odkaz, sevenField.odkaz) << text.toStdString();
        }
    }
    // Guards against the loops comparing nothing; 4095 strings are compared.
    EXPECT_GT(compared, 1000);
}

} // namespace
