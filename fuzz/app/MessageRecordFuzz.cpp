// Arbitrary text as a message stanza, read for its call record, held against a DOM read of the
// same text by the rule the window used before the streaming reader: the root's first `body`
// child, or without one the root's first child, whose content must be empty or one text or
// CDATA node.
//
// Checked: the reader never crashes and never recurses deeply; where the DOM refuses the text
// (not well-formed, no usable child), the reader refuses it too; where the DOM reads a record,
// the reader gives the same record, sender and id, unless the text holds a DTD or goes beyond
// one of the reader's limits, which it must then refuse. A delay stamp is always in UTC.

#include "MessageRecord.h"

#include <QDomDocument>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Whether any element of the tree, `depth` levels down, goes beyond a limit of the reader.
// Fuzz inputs are short, so that recursion here stays shallow.
bool BeyondLimits(const QDomElement& element, int depth, int& elements) {
    if (depth > MaxMessageDepth || ++elements > MaxMessageElements ||
        element.attributes().size() > MaxElementAttributes)
        return true;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (BeyondLimits(child, depth + 1, elements))
            return true;
    }
    return false;
}

bool IsBody(const QDomElement& element) {
    return element.tagName() == u"body" &&
           (!element.hasAttribute(QStringLiteral("xmlns")) ||
            element.attribute(QStringLiteral("xmlns")) == u"jabber:client");
}

// The content rule for the element taken; nothing when it holds more than text.
std::optional<QString> TextOf(const QDomElement& element) {
    const QDomNodeList content = element.childNodes();
    if (content.size() > 1 || (content.size() == 1 && !content.at(0).isText()))
        return std::nullopt;
    return content.size() == 1 ? content.at(0).nodeValue() : QString();
}

// The record by the DOM rule; nothing when the message is refused.
std::optional<QString> DomRecord(const QDomDocument& document) {
    const QDomElement root = document.documentElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (IsBody(child))
            return TextOf(child);
    }
    const QDomNode first = root.firstChild();
    if (first.isElement())
        return TextOf(first.toElement());
    if (first.isText())
        return first.nodeValue();
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QString stanza = QString::fromUtf8(reinterpret_cast<const char*>(Data), qsizetype(Size));

    std::optional<TMessageCall> call;
    try {
        call = ReadMessageCall(stanza);
        Require(!call->Stamp.isValid() || call->Stamp.timeSpec() == Qt::UTC);
    } catch (const std::runtime_error&) {
    }

    QDomDocument document;
    if (!document.setContent(stanza)) {
        Require(!call);
        return 0;
    }
    int elements = 0;
    if (!document.doctype().name().isEmpty() ||
        BeyondLimits(document.documentElement(), 1, elements)) {
        Require(!call);
        return 0;
    }
    const std::optional<QString> record = DomRecord(document);
    Require(call.has_value() == record.has_value());
    if (!call)
        return 0;
    const QDomElement root = document.documentElement();
    Require(call->Record == *record);
    Require(call->From == root.attribute(QStringLiteral("from")));
    Require(call->Id == root.attribute(QStringLiteral("id")));
    return 0;
}
