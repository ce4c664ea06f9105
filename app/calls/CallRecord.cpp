#include "CallRecord.h"

namespace {

// Digits followed by "/", "?", "#" or the end of the text.
bool BeginsWithPort(QStringView text) {
    qsizetype digits = 0;
    while (digits < text.size() && text[digits].isDigit() && text[digits].unicode() < 0x80)
        ++digits;
    if (digits == 0)
        return false;
    return digits == text.size() || text[digits] == u'/' || text[digits] == u'?' ||
           text[digits] == u'#';
}

// The text of `rest` before its first colon; `rest` becomes the text after it, or empty.
QStringView TakeField(QStringView& rest) {
    const qsizetype colon = rest.indexOf(u':');
    const QStringView field = colon < 0 ? rest : rest.left(colon);
    rest = colon < 0 ? QStringView() : rest.mid(colon + 1);
    return field;
}

// The position of the first ":http://" or ":https://" in `text`, or -1.
qsizetype WebLinkColon(QStringView text) {
    for (qsizetype colon = text.indexOf(u':'); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
        const QStringView after = text.sliced(colon + 1);
        if (after.startsWith(u"http://", Qt::CaseInsensitive) ||
            after.startsWith(u"https://", Qt::CaseInsensitive))
            return colon;
    }
    return -1;
}

// `text` cut to `length` characters with "…" as the last, when it is longer; a surrogate pair
// is never split.
void Cap(QString& text, qsizetype length) {
    if (text.size() <= length)
        return;
    qsizetype keep = length - 1;
    if (text[keep - 1].isHighSurrogate())
        --keep;
    text.truncate(keep);
    text += u'…';
}

} // namespace

CallRecord SplitCallRecord(const QString& text) {
    CallRecord record;
    QStringView rest(text);
    for (QString* field : {&record.kdo, &record.kam, &record.kod, &record.typ})
        *field = TakeField(rest).toString();
    const qsizetype linkColon = WebLinkColon(rest);
    if (linkColon < 0) {
        record.nazev = TakeField(rest).toString();
    } else {
        record.nazev = rest.left(linkColon).toString();
        rest = rest.sliced(linkColon + 1);
    }
    record.odkaz = TakeField(rest).toString();
    const QStringView seventh = TakeField(rest);
    if (!seventh.isEmpty()) {
        record.odkaz += u':' + seventh.toString();
        const QStringView eighth = TakeField(rest);
        if (BeginsWithPort(eighth))
            record.odkaz += u':' + eighth.toString();
    }
    Cap(record.kdo, MaxNumberLength);
    Cap(record.kam, MaxNumberLength);
    Cap(record.nazev, MaxNameLength);
    if (record.odkaz.size() > MaxLinkLength)
        record.odkaz.clear();
    return record;
}
