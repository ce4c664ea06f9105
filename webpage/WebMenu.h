#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// The web view's context menu in Czech, decided apart from the browser that shows it: what
// was clicked gives the entries, the page's state enables them.

// Where the menu was asked for, and what the page can do there.
struct TWebMenuContext {
    bool CanGoBack = false;
    bool CanGoForward = false;
    QUrl Link;              // the link under the pointer; empty when none
    bool Selection = false; // text is selected
    bool Editable = false;  // in an edit box; the Can… below then say what it allows
    bool CanCut = false;
    bool CanCopy = false;
    bool CanPaste = false;
    bool CanSelectAll = false;
};

enum class TWebMenuAction {
    Back,
    Forward,
    Reload,
    Cut,
    Copy,
    Paste,
    SelectAll,
    CopyLink,
    OpenLink
};

struct TWebMenuEntry {
    TWebMenuAction Action;
    QString Text;
    bool Enabled = true;
    bool operator==(const TWebMenuEntry&) const = default;
};

// The entries in groups, each group set apart by a separator: in an edit box the editing
// entries; over a link its address to copy and, for a web address, to open in the desktop's
// browser; over a selection "Kopírovat"; elsewhere on the page "Zpět", "Vpřed" and
// "Obnovit". Never an empty group.
QList<QList<TWebMenuEntry>> WebMenuEntries(const TWebMenuContext& context);

// An http or https address: one that the desktop's browser opens as a page.
bool IsWebAddress(const QUrl& url);
