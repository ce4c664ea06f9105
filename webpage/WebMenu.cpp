/*
 * Turns a TWebMenuContext into grouped menu entries with Czech text, and decides which link
 * addresses the desktop's browser may open.
 */
#include "WebMenu.h"

QList<QList<TWebMenuEntry>> WebMenuEntries(const TWebMenuContext& context) {
    using enum TWebMenuAction;
    QList<QList<TWebMenuEntry>> groups;
    // An edit box wins over a selection: there Copy follows CanCopy, while a selection outside an
    // edit box always gets an enabled Copy.
    if (context.Editable) {
        groups.append({{Cut, QStringLiteral("Vyjmout"), context.CanCut},
                       {Copy, QStringLiteral("Kopírovat"), context.CanCopy},
                       {Paste, QStringLiteral("Vložit"), context.CanPaste}});
        groups.append({{SelectAll, QStringLiteral("Vybrat vše"), context.CanSelectAll}});
    } else if (context.Selection) {
        groups.append({{Copy, QStringLiteral("Kopírovat")}});
    }
    if (!context.Link.isEmpty()) {
        QList<TWebMenuEntry> link{{CopyLink, QStringLiteral("Kopírovat adresu odkazu")}};
        if (IsWebAddress(context.Link))
            link.append({OpenLink, QStringLiteral("Otevřít odkaz v prohlížeči")});
        groups.append(link);
    }
    // The navigation entries appear only when no other group applied; Reload is always enabled.
    if (groups.isEmpty())
        groups.append({{Back, QStringLiteral("Zpět"), context.CanGoBack},
                       {Forward, QStringLiteral("Vpřed"), context.CanGoForward},
                       {Reload, QStringLiteral("Obnovit")}});
    return groups;
}

bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https");
}
