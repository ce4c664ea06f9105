#include "MessageRecord.h"

#include <QXmlStreamReader>
#include <stdexcept>

namespace {

[[noreturn]] void Refuse(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

// The reader checks every attribute of a start tag against every other, so a tag with a
// hundred thousand attributes would take a minute. Counting them first costs one pass: in
// well-formed XML a "<" outside comments, CDATA and processing instructions always opens a
// tag, and every attribute has exactly one "=" outside its quotes. Where the text is not
// well-formed, the reader stops at the fault before it reaches a tag this count misjudged.
void CheckTags(QStringView xml) {
    const auto skipPast = [&xml](qsizetype from, QStringView end) {
        const qsizetype found = xml.indexOf(end, from);
        return found < 0 ? xml.size() : found + end.size();
    };
    qsizetype i = xml.indexOf(u'<');
    while (i >= 0 && i < xml.size()) {
        const QStringView rest = xml.sliced(i);
        if (rest.startsWith(u"<!--")) {
            i = skipPast(i + 4, u"-->");
        } else if (rest.startsWith(u"<![CDATA[")) {
            i = skipPast(i + 9, u"]]>");
        } else if (rest.startsWith(u"<?")) {
            i = skipPast(i + 2, u"?>");
        } else if (rest.startsWith(u"<!")) {
            Refuse(QStringLiteral("The message holds a DTD"));
        } else {
            int attributes = 0;
            QChar quote;
            for (++i; i < xml.size(); ++i) {
                const QChar c = xml[i];
                if (!quote.isNull()) {
                    if (c == quote)
                        quote = QChar();
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'=') {
                    if (++attributes > MaxElementAttributes)
                        Refuse(QStringLiteral("An element has more than %1 attributes")
                                   .arg(MaxElementAttributes));
                } else if (c == u'>') {
                    break;
                }
            }
        }
        i = xml.indexOf(u'<', i);
    }
}

// The number written by `count` ASCII digits at `pos`, or -1.
int Digits(QStringView text, qsizetype pos, int count) {
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// An XMPP date and time, CCYY-MM-DDThh:mm:ss[.sss](Z|+hh:mm|-hh:mm), as a UTC QDateTime;
// invalid for any other text. Digits of the fraction beyond milliseconds are dropped.
QDateTime ParseStamp(QStringView text) {
    const auto at = [&text](qsizetype pos, char16_t c) {
        return pos < text.size() && text[pos] == c;
    };
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2),
              second = Digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !at(4, u'-') ||
        !at(7, u'-') || !at(10, u'T') || !at(13, u':') || !at(16, u':'))
        return {};
    qsizetype pos = 19;
    int millis = 0;
    if (at(pos, u'.')) {
        const qsizetype first = ++pos;
        while (Digits(text, pos, 1) >= 0)
            ++pos;
        if (pos == first)
            return {};
        for (qsizetype i = first; i < first + 3; ++i)
            millis = millis * 10 + (i < pos ? Digits(text, i, 1) : 0);
    }
    int offset = 0;
    if (at(pos, u'Z')) {
        ++pos;
    } else if (at(pos, u'+') || at(pos, u'-')) {
        const int hours = Digits(text, pos + 1, 2), minutes = Digits(text, pos + 4, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || !at(pos + 3, u':'))
            return {};
        offset = (hours * 60 + minutes) * 60 * (text[pos] == u'-' ? -1 : 1);
        pos += 6;
    } else {
        return {};
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    if (pos != text.size() || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

// The content of one element as the record rule sees it: its nodes, white space between
// elements left out, and the text of the first when that is text or CDATA.
struct TContent {
    int nodes = 0;
    bool onlyText = true;
    QString text;

    void AddText(QStringView value) {
        if (nodes++ == 0)
            text = value.toString();
    }
    void AddOther() {
        ++nodes;
        onlyText = false;
    }
    QString Record(QStringView element) const {
        if (nodes > 1 || !onlyText)
            Refuse(QStringLiteral("Element \"%1\" holds more than text").arg(element));
        return text;
    }
};

bool IsBody(const QXmlStreamReader& reader) {
    if (reader.qualifiedName() != u"body")
        return false;
    const QXmlStreamAttributes attributes = reader.attributes();
    return !attributes.hasAttribute(QStringLiteral("xmlns")) ||
           attributes.value(QStringLiteral("xmlns")) == u"jabber:client";
}

bool IsDelay(const QXmlStreamReader& reader) {
    const QStringView name = reader.qualifiedName();
    const qsizetype colon = name.indexOf(u':');
    const QString declaration = colon < 0 ? QStringLiteral("xmlns")
                                          : QStringLiteral("xmlns:") + name.left(colon).toString();
    return name.sliced(colon + 1) == u"delay" &&
           reader.attributes().value(declaration) == u"urn:xmpp:delay";
}

// The root's children, read one token at a time.
class TMessageReader {
public:
    explicit TMessageReader(const QString& stanza) : FReader(stanza) {
        // Prefixes are taken as written, as the window's earlier DOM parser did: a stanza cut
        // out of its stream may use a prefix the stream header declared.
        FReader.setNamespaceProcessing(false);
    }

    TMessageCall Read() {
        TMessageCall call;
        while (!FReader.atEnd()) {
            switch (FReader.readNext()) {
            case QXmlStreamReader::StartElement:
                StartElement(call);
                break;
            case QXmlStreamReader::EndElement:
                EndElement();
                break;
            case QXmlStreamReader::Characters:
                Characters();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                OtherNode();
                break;
            case QXmlStreamReader::DTD:
                Refuse(QStringLiteral("The message holds a DTD"));
            default:
                break;
            }
        }
        if (FReader.hasError())
            Refuse(QStringLiteral("%1 (line %2, column %3)")
                       .arg(FReader.errorString())
                       .arg(FReader.lineNumber())
                       .arg(FReader.columnNumber()));
        if (FBodyState != BodyNotMet)
            call.Record = FBody.Record(u"body");
        else if (FFirst == FirstIsElement)
            call.Record = FFirstContent.Record(FFirstName);
        else if (FFirst == FirstIsText)
            call.Record = FFirstText;
        else
            Refuse(QStringLiteral("The message root has no element or text child"));
        return call;
    }

private:
    void StartElement(TMessageCall& call) {
        if (++FDepth > MaxMessageDepth)
            Refuse(QStringLiteral("The message is nested deeper than %1 elements")
                       .arg(MaxMessageDepth));
        if (++FElements > MaxMessageElements)
            Refuse(QStringLiteral("The message has more than %1 elements").arg(MaxMessageElements));
        if (FDepth == 1) {
            call.From = FReader.attributes().value(QStringLiteral("from")).toString();
            call.Id = FReader.attributes().value(QStringLiteral("id")).toString();
            return;
        }
        if (FDepth > 2) {
            if (FDepth == 3)
                ContentOfChild([](TContent& content) { content.AddOther(); });
            return;
        }
        if (FFirst == NoChild) {
            FFirst = FirstIsElement;
            FFirstOpen = true;
            FFirstName = FReader.qualifiedName().toString();
        }
        if (FBodyState == BodyNotMet && IsBody(FReader))
            FBodyState = BodyOpen;
        if (!call.Stamp.isValid() && IsDelay(FReader))
            call.Stamp = ParseStamp(FReader.attributes().value(QStringLiteral("stamp")));
    }

    void EndElement() {
        if (FDepth-- != 2)
            return;
        FFirstOpen = false;
        if (FBodyState == BodyOpen)
            FBodyState = BodyRead;
    }

    void Characters() {
        // Text of blanks only between elements is no node, as in a DOM; CDATA always is.
        if (FReader.isWhitespace())
            return;
        if (FDepth == 1) {
            if (FFirst == NoChild) {
                FFirst = FirstIsText;
                FFirstText = FReader.text().toString();
            }
        } else if (FDepth == 2) {
            ContentOfChild([this](TContent& content) { content.AddText(FReader.text()); });
        }
    }

    void OtherNode() {
        if (FDepth == 1) {
            if (FFirst == NoChild)
                FFirst = FirstIsOther;
        } else if (FDepth == 2) {
            ContentOfChild([](TContent& content) { content.AddOther(); });
        }
    }

    // Adds a node to the content of the root's child being read, where that child is the
    // first one or the body.
    template <typename Add> void ContentOfChild(Add add) {
        if (FFirstOpen)
            add(FFirstContent);
        if (FBodyState == BodyOpen)
            add(FBody);
    }

    QXmlStreamReader FReader;
    enum { NoChild, FirstIsElement, FirstIsText, FirstIsOther } FFirst = NoChild;
    enum { BodyNotMet, BodyOpen, BodyRead } FBodyState = BodyNotMet;
    int FDepth = 0;
    int FElements = 0;
    bool FFirstOpen = false; // the root's first child is an element still being read
    QString FFirstName;
    TContent FFirstContent;
    QString FFirstText;
    TContent FBody;
};

} // namespace

TMessageCall ReadMessageCall(const QString& stanza) {
    CheckTags(stanza);
    return TMessageReader(stanza).Read();
}

bool IsFromAddress(const QString& stanza, const QString& bareAddress) {
    QXmlStreamReader reader(stanza);
    // Only the sender matters; a prefix without its declaration must not stop it.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();
    if (!reader.isStartElement())
        return false;
    const QString from = reader.attributes().value(QStringLiteral("from")).toString();
    return from.section(u'/', 0, 0).compare(bareAddress, Qt::CaseInsensitive) == 0;
}
