/*
 * Checks ReadMessageCall, which turns the XML text of a message stanza into a TMessageCall with
 * Record, From, Id and Stamp fields. The record comes from an unprefixed body element directly
 * under the root, in the default namespace. When there is none, it comes from the root's first
 * element child or its first non-blank text child. Bad input throws std::runtime_error, and each
 * refusal row names a part of the expected text. The tables cover which child gives the record,
 * the refusals, and delay stamps turned into UTC. Separate tests probe the attribute, depth and
 * element-count limits, both exactly at them and far past them.
 */
#include "MessageRecord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using ::testing::HasSubstr;

// A message as the exchange sends it, with `children` inside the root.
QString Message(const char* children) {
    // The children are spliced in as raw UTF-8 without escaping, so a row can pass malformed
    // markup on purpose. The root's from and id values are the ones GivesTheRecord checks.
    return QStringLiteral("<message from='ustredna@velora.example/hovory' "
                          "to='420111222333@velora.example' id='c-15' type='chat'>") +
           QString::fromUtf8(children) + QStringLiteral("</message>");
}

// The name becomes the test-name suffix through the instantiation's generator, so it must be
// unique and made only of letters, digits and underscores.
struct RecordCase {
    const char* name;
    const char* children; // UTF-8, inside the message root
    const char* record;   // UTF-8
};

// gtest calls this overload for failure output, so a failing row prints its name instead of a dump
// of the struct.
void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << c.name;
}

class MessageRecordTest : public ::testing::TestWithParam<RecordCase> {};

// Every record row also checks From and Id, so the root's attributes must be read whichever child
// gives the record.
TEST_P(MessageRecordTest, GivesTheRecord) {
    const TMessageCall call = ReadMessageCall(Message(GetParam().children));
    EXPECT_EQ(call.Record, QString::fromUtf8(GetParam().record));
    EXPECT_EQ(call.From, "ustredna@velora.example/hovory");
    EXPECT_EQ(call.Id, "c-15");
}

// A text child keeps its own blanks, but text made only of blanks counts as absent. CDATA is kept
// even when it holds only blanks. Blanks around a single CDATA section are dropped. Comments
// before the body are skipped. Entities and numeric references are expanded, and CRLF becomes LF.
// Undeclared prefixes on other children do not stop the read.
INSTANTIATE_TEST_SUITE_P(
    Stanzas, MessageRecordTest,
    ::testing::Values(
        RecordCase{"BodyFirst", "<body>111:222:1:3:Jan:http://x</body><thread>t</thread>",
                   "111:222:1:3:Jan:http://x"},
        RecordCase{"BodyAfterDelay",
                   "<delay xmlns='urn:xmpp:delay' from='velora.example' "
                   "stamp='2026-12-13T06:10:00Z'>Offline storage</delay><body>a:b:1:3:n:</body>",
                   "a:b:1:3:n:"},
        RecordCase{"BodyAfterNestedExtensions",
                   "<x xmlns='jabber:x:event'><offline/><composing/></x><subject>s</subject>"
                   "<body>rec</body>",
                   "rec"},
        RecordCase{"FirstOfTwoBodies", "<body xml:lang='cs'>prvni</body><body>druhy</body>",
                   "prvni"},
        RecordCase{"BodyInItsOwnNamespace", "<body xmlns='jabber:client'>rec</body>", "rec"},
        RecordCase{"BodyOfAnotherNamespaceIsNotTheBody",
                   "<subject>first</subject><body xmlns='urn:other'>other</body>", "first"},
        RecordCase{"PrefixedBodyIsNotTheBody", "<x:body>first</x:body><p:body>p</p:body>", "first"},
        RecordCase{"BodyDeeperDownIsNotTheBody",
                   "<subject>first</subject><html><body>xhtml</body></html>", "first"},
        RecordCase{"NoBodyFirstChildElement", "<subject>a:b:1</subject><thread>t</thread>",
                   "a:b:1"},
        RecordCase{"NoBodyFirstChildText", "  a:b:1:3 <thread>t</thread>", "  a:b:1:3 "},
        RecordCase{"NoBodyFirstChildEmptyElement", "<subject/><thread>t</thread>", ""},
        RecordCase{"EmptyBody", "<body></body>", ""},
        RecordCase{"BlanksOnlyBodyIsEmpty", "<body> \n </body>", ""},
        RecordCase{"BlanksBetweenElementsIgnored", "\n  <body>rec</body>\n", "rec"},
        RecordCase{"Cdata", "<body><![CDATA[a:b:1:3:<Jan & spol>:]]></body>",
                   "a:b:1:3:<Jan & spol>:"},
        RecordCase{"CdataOfBlanksKept", "<body><![CDATA[  ]]></body>", "  "},
        RecordCase{"CdataBetweenBlanks", "<body> <![CDATA[rec]]> </body>", "rec"},
        RecordCase{"CdataAsFirstChild", "<![CDATA[rec]]><thread/>", "rec"},
        RecordCase{"Entities", "<body>a&amp;b &lt;&gt;&quot;&apos; &#x10D;&#225;&#x1F4DE;</body>",
                   "a&b <>\"' čá📞"},
        RecordCase{"AccentedText", "<body>111:222:1:3:Účetní oddělení:</body>",
                   "111:222:1:3:Účetní oddělení:"},
        RecordCase{"CrLfBecomesLf", "<body>a\r\nb</body>", "a\nb"},
        RecordCase{"BodyWinsOverACommentFirst", "<!-- c --><body>rec</body>", "rec"},
        RecordCase{"UndeclaredPrefixesAllowed", "<s:subject>x</s:subject><body>rec</body>", "rec"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stanza is a QString so a row can hold a whole document, not only children, and can build
// long repeated markup at run time. The error field is matched as a substring.
struct RefusalCase {
    const char* name;
    QString stanza;
    const char* error; // part of the exception's text
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class MessageRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Only std::runtime_error and types derived from it are caught. Any other exception escapes and
// fails the test with a different report.
TEST_P(MessageRefusalTest, Throws) {
    try {
        ReadMessageCall(GetParam().stanza);
        FAIL() << "read a record";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().error));
    }
}

// Malformed XML must produce an error naming a line. This includes faults after the record, such
// as a duplicate attribute or a second root, so the reader has to check the whole stanza. The
// limit rows go just past each limit: 33 attributes; the root plus 32 levels, which is 33 deep;
// and root, body and 1024 empty elements, which is 1026 elements.
INSTANTIATE_TEST_SUITE_P(
    Stanzas, MessageRefusalTest,
    ::testing::Values(
        RefusalCase{"NestedElementInBody", Message("<body>a<b>c</b></body>"), "\"body\" holds"},
        RefusalCase{"TextAndCdataInBody", Message("<body>a<![CDATA[b]]></body>"), "\"body\" holds"},
        RefusalCase{"CommentInBody", Message("<body>a<!--c-->b</body>"), "\"body\" holds"},
        RefusalCase{"NestedElementInFirstChild", Message("<subject><i>s</i></subject>"),
                    "\"subject\" holds"},
        RefusalCase{"TwoNodesInFirstChild", Message("<subject>a<?pi x?></subject><thread/>"),
                    "\"subject\" holds"},
        RefusalCase{"NoChild", Message(""), "no element or text child"},
        RefusalCase{"OnlyBlanks", Message("  \n "), "no element or text child"},
        RefusalCase{"CommentFirstWithoutBody", Message("<!--c--><subject>s</subject>"),
                    "no element or text child"},
        RefusalCase{"Unclosed", "<message><body>rec</body>", "line 1"},
        RefusalCase{"Mismatched", "<message><body>rec</bod></message>", "line 1"},
        RefusalCase{"ContentAfterTheRoot", Message("<body>rec</body>") + "<message/>", "line 1"},
        RefusalCase{"ErrorAfterTheBody", Message("<body>rec</body><x a='1' a='2'/>"), "line 1"},
        RefusalCase{"UnknownEntity", Message("<body>&nbsp;</body>"), "line 1"},
        RefusalCase{"Empty", "", "line"},
        RefusalCase{"Dtd",
                    "<!DOCTYPE message [<!ENTITY e 'x'>]><message><body>&e;</body></message>",
                    "DTD"},
        RefusalCase{"TooManyAttributes",
                    Message("<body>rec</body><x " + QString("a='' ").repeated(33).toUtf8() + "/>"),
                    "attributes"},
        RefusalCase{"TooDeep",
                    Message("<body>rec</body>" + QString("<a>").repeated(32).toUtf8() +
                            QString("</a>").repeated(32).toUtf8()),
                    "deeper"},
        RefusalCase{"TooManyElements",
                    Message("<body>rec</body>" + QString("<a/>").repeated(1024).toUtf8()),
                    "more than 1024 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each stanza sits exactly on a limit. The first has MaxElementAttributes distinct attributes,
// whose value is an equals sign. The second has the root plus 31 nested levels. The third has
// root, body and 1022 empty elements, 1024 elements in all.
TEST(MessageLimits, MessagesAtTheLimitsAreRead) {
    QString attributes;
    for (int i = 0; i < MaxElementAttributes; ++i)
        attributes += QStringLiteral(" a%1='='").arg(i);
    EXPECT_EQ(ReadMessageCall(Message(("<body>rec</body><x" + attributes + "/>").toUtf8())).Record,
              "rec");
    EXPECT_EQ(ReadMessageCall(Message(("<body>rec</body>" + QString("<a>").repeated(31) +
                                       QString("</a>").repeated(31))
                                          .toUtf8()))
                  .Record,
              "rec");
    EXPECT_EQ(
        ReadMessageCall(Message(("<body>rec</body>" + QString("<a/>").repeated(1022)).toUtf8()))
            .Record,
        "rec");
}

struct StampCase {
    const char* name;
    const char* delay;    // the root's delay child, or other children
    const char* expected; // ISO UTC with milliseconds; empty: no stamp
};

void PrintTo(const StampCase& c, std::ostream* out) {
    *out << c.name;
}

class DelayStampTest : public ::testing::TestWithParam<StampCase> {};

// An empty expected string means no stamp; on failure the wrongly read stamp is printed. Otherwise
// the stamp must carry Qt::UTC. Printed with Qt::ISODateWithMs it then has three fraction digits
// and a trailing Z.
TEST_P(DelayStampTest, GivesTheStampInUtc) {
    const TMessageCall call = ReadMessageCall(Message(GetParam().delay));
    EXPECT_EQ(call.Record, "rec");
    const QString expected = QString::fromUtf8(GetParam().expected);
    if (expected.isEmpty()) {
        EXPECT_FALSE(call.Stamp.isValid()) << call.Stamp.toString(Qt::ISODateWithMs).toStdString();
        return;
    }
    ASSERT_TRUE(call.Stamp.isValid());
    EXPECT_EQ(call.Stamp.timeSpec(), Qt::UTC);
    EXPECT_EQ(call.Stamp.toString(Qt::ISODateWithMs), expected);
}

// This builds by string-literal concatenation, so stamp must be a literal. The body follows it, so
// every row still reads the record rec.
#define DELAY(stamp) "<delay xmlns='urn:xmpp:delay' stamp='" stamp "'/><body>rec</body>"

// An accepted stamp needs an uppercase T, a Z or a ±hh:mm zone, real calendar and clock values,
// ASCII digits and nothing after it. Fractions come out with three digits. An unusable stamp is
// skipped, so a later delay can supply the value. Only a delay directly under the root in the
// urn:xmpp:delay namespace counts, whatever its prefix or its place relative to the body. With
// +01:00 an hour is subtracted. With -05:00 five hours are added, which carries into the next day
// and year.
INSTANTIATE_TEST_SUITE_P(
    Stamps, DelayStampTest,
    ::testing::Values(
        StampCase{"Utc", DELAY("2026-12-13T06:10:00Z"), "2026-12-13T06:10:00.000Z"},
        StampCase{"Milliseconds", DELAY("2026-12-13T06:10:00.123Z"), "2026-12-13T06:10:00.123Z"},
        StampCase{"ShortFraction", DELAY("2026-12-13T06:10:00.5Z"), "2026-12-13T06:10:00.500Z"},
        StampCase{"LongFractionCut", DELAY("2026-12-13T06:10:00.123456789Z"),
                  "2026-12-13T06:10:00.123Z"},
        StampCase{"PositiveOffset", DELAY("2026-12-13T07:10:00+01:00"), "2026-12-13T06:10:00.000Z"},
        StampCase{"NegativeOffsetAcrossMidnight", DELAY("2026-12-31T20:30:00.250-05:00"),
                  "2027-01-01T01:30:00.250Z"},
        StampCase{"AfterTheBody",
                  "<body>rec</body><delay xmlns='urn:xmpp:delay' stamp='2026-12-13T06:10:00Z'/>",
                  "2026-12-13T06:10:00.000Z"},
        StampCase{
            "PrefixedDelay",
            "<d:delay xmlns:d='urn:xmpp:delay' stamp='2026-12-13T06:10:00Z'/><body>rec</body>",
            "2026-12-13T06:10:00.000Z"},
        StampCase{"FirstValidOfTwo",
                  "<delay xmlns='urn:xmpp:delay' stamp='yesterday'/>" DELAY(
                      "2026-12-13T06:10:00Z") "<delay xmlns='urn:xmpp:delay' "
                                              "stamp='2020-01-01T00:00:00Z'/>",
                  "2026-12-13T06:10:00.000Z"},
        StampCase{"NoDelay", "<body>rec</body>", ""},
        StampCase{"OtherNamespace",
                  "<delay xmlns='jabber:x:delay' stamp='20261213T06:10:00'/><body>rec</body>", ""},
        StampCase{"DelayDeeperDown",
                  "<body>rec</body><forwarded><delay xmlns='urn:xmpp:delay' "
                  "stamp='2026-12-13T06:10:00Z'/></forwarded>",
                  ""},
        StampCase{"NoStampAttribute", "<delay xmlns='urn:xmpp:delay'/><body>rec</body>", ""},
        StampCase{"NoZone", DELAY("2026-12-13T06:10:00"), ""},
        StampCase{"LowerCaseT", DELAY("2026-12-13t06:10:00Z"), ""},
        StampCase{"EmptyFraction", DELAY("2026-12-13T06:10:00.Z"), ""},
        StampCase{"DateOnly", DELAY("2026-12-13"), ""},
        StampCase{"NoSuchDay", DELAY("2026-02-30T06:10:00Z"), ""},
        StampCase{"HourTwentyFour", DELAY("2026-12-13T24:00:00Z"), ""},
        StampCase{"LeapSecond", DELAY("2026-12-31T23:59:60Z"), ""},
        StampCase{"OffsetWithoutColon", DELAY("2026-12-13T06:10:00+0100"), ""},
        StampCase{"OffsetOutOfRange", DELAY("2026-12-13T06:10:00+24:00"), ""},
        StampCase{"TrailingText", DELAY("2026-12-13T06:10:00Z "), ""},
        StampCase{"NonAsciiDigits", DELAY("２０２６-12-13T06:10:00Z"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Missing from and id attributes give empty strings, not an error, and a missing delay leaves
// Stamp invalid.
TEST(MessageCall, FromAndIdAreEmptyWhenAbsent) {
    const TMessageCall call = ReadMessageCall("<message><body>rec</body></message>");
    EXPECT_EQ(call.Record, "rec");
    EXPECT_TRUE(call.From.isEmpty());
    EXPECT_TRUE(call.Id.isEmpty());
    EXPECT_FALSE(call.Stamp.isValid());
}

// Hostile stanzas that fit under the stream's 1 MiB cap: each is refused without crashing,
// however deep or wide it is; a reader that recursed or compared every attribute with every
// other would crash or run for minutes here.
TEST(MessageLimits, HostileStanzasOfAMebibyteAreRefused) {
    // Each level adds 7 characters, so 140000 levels come to 980000 characters plus the wrapper.
    // That stays under the 1 << 20 cap checked next.
    constexpr int Levels = 140000;
    const QString deep = Message(
        ("<body>rec</body>" + QString("<a>").repeated(Levels) + QString("</a>").repeated(Levels))
            .toUtf8());
    // size() counts UTF-16 units, and the markup here is all ASCII, so this equals the byte count.
    ASSERT_LT(deep.size(), 1 << 20);
    EXPECT_THROW(ReadMessageCall(deep), std::runtime_error);

    // This opens 280000 elements and closes none: 840009 characters that never form a complete
    // document.
    const QString unclosed = "<message>" + QString("<a>").repeated(Levels * 2);
    EXPECT_THROW(ReadMessageCall(unclosed), std::runtime_error);

    QString attributes;
    // The loop stops once the text reaches a million characters. Each name carries its index, so
    // the attributes are all distinct and no duplicate-name error can refuse the stanza first.
    for (int i = 0; attributes.size() < 1000000; ++i)
        attributes += QStringLiteral(" a%1=''").arg(i);
    EXPECT_THROW(ReadMessageCall(Message(("<body>rec</body><x" + attributes + "/>").toUtf8())),
                 std::runtime_error);

    // 250000 empty elements of 4 characters each make a million characters, far past the element
    // limit.
    const QString wide = Message(("<body>rec</body>" + QString("<a/>").repeated(250000)).toUtf8());
    EXPECT_THROW(ReadMessageCall(wide), std::runtime_error);
}

} // namespace
