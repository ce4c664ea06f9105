/*
 * Wraps a QWebEngineView as a TWebPage: each TWebPage call goes straight to the view or its
 * history, and the view's loadingChanged, urlChanged and titleChanged signals become
 * OnLoadStarted, OnLoadEnded and OnChanged. A subclass of the view replaces the engine's context
 * menu: it gathers the last context-menu request into a TWebMenuContext, lets WebMenuEntries
 * choose the entries, and maps each picked entry back to a page action or to the desktop's
 * browser.
 */
#include "WebEnginePage.h"

#include "WebMenu.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// The web engine's own menu is English; this one is built from WebMenuEntries.
class TCzechMenuView final : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        // Without a request from the engine there is nothing to build the menu from, so no menu
        // shows.
        const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
        if (!request)
            return;
        using Flag = QWebEngineContextMenuRequest::EditFlag;
        const auto flags = request->editFlags();
        TWebMenuContext context;
        context.CanGoBack = history()->canGoBack();
        context.CanGoForward = history()->canGoForward();
        context.Link = request->linkUrl();
        context.Selection = !request->selectedText().isEmpty();
        context.Editable = request->isContentEditable();
        context.CanCut = flags.testFlag(Flag::CanCut);
        context.CanCopy = flags.testFlag(Flag::CanCopy);
        context.CanPaste = flags.testFlag(Flag::CanPaste);
        context.CanSelectAll = flags.testFlag(Flag::CanSelectAll);

        // The menu is parented to the view and deletes itself when closed, so each right-click
        // leaves no menu behind; popup returns at once.
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("WebMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QList<TWebMenuEntry>& group : WebMenuEntries(context)) {
            // A separator goes before every group but the first; each group WebMenuEntries builds
            // holds at least one entry, so separators never double.
            if (!menu->isEmpty())
                menu->addSeparator();
            for (const TWebMenuEntry& entry : group) {
                QAction* action = menu->addAction(entry.Text);
                action->setEnabled(entry.Enabled);
                // The entry and the link are copied into the lambda, because the context and the
                // entry list are gone by the time an action is triggered.
                connect(action, &QAction::triggered, this,
                        [this, entry, link = context.Link] { Run(entry.Action, link); });
            }
        }
        menu->popup(event->globalPos());
    }

private:
    void Run(TWebMenuAction action, const QUrl& link) {
        switch (action) {
        case TWebMenuAction::Back:
            return triggerPageAction(QWebEnginePage::Back);
        case TWebMenuAction::Forward:
            return triggerPageAction(QWebEnginePage::Forward);
        case TWebMenuAction::Reload:
            return triggerPageAction(QWebEnginePage::Reload);
        case TWebMenuAction::Cut:
            return triggerPageAction(QWebEnginePage::Cut);
        case TWebMenuAction::Copy:
            return triggerPageAction(QWebEnginePage::Copy);
        case TWebMenuAction::Paste:
            return triggerPageAction(QWebEnginePage::Paste);
        case TWebMenuAction::SelectAll:
            return triggerPageAction(QWebEnginePage::SelectAll);
        case TWebMenuAction::CopyLink:
            return triggerPageAction(QWebEnginePage::CopyLinkToClipboard);
        case TWebMenuAction::OpenLink:
            // OpenLink uses the link captured when the menu was built; WebMenuEntries offers it
            // only for http and https addresses.
            QDesktopServices::openUrl(link);
            return;
        }
    }
};

} // namespace

TWebEnginePage::TWebEnginePage(QWidget* parent) : TWebPage(parent) {
    FView = new TCzechMenuView(this);
    FView->setAccessibleName(QStringLiteral("Stránka"));
    // A page that loads (a call's, while the user types a password) leaves the focus where it is.
    FView->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FView);
    // Focus given to the page passes on to the view.
    setFocusProxy(FView);

    connect(FView->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                // Any status other than started ends the load. A failed load, or an HTTP status of
                // 400 or more, reports failed: a 404 reply gives OnLoadEnded(true).
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                    if (OnLoadStarted)
                        OnLoadStarted();
                } else if (OnLoadEnded) {
                    OnLoadEnded(
                        info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
                        (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                         info.errorCode() >= 400));
                }
                // Every load change also reports OnChanged, since the address and where Back and
                // Forward lead may differ after it.
                Changed();
            });
    connect(FView, &QWebEngineView::urlChanged, this, [this] { Changed(); });
    connect(FView, &QWebEngineView::titleChanged, this, [this] { Changed(); });
}

TWebEnginePage::~TWebEnginePage() {
    // Before the events go: the view may still tell of its load as it ends.
    delete FView;
}

void TWebEnginePage::Navigate(const QUrl& url) {
    FView->setUrl(url);
}

void TWebEnginePage::ShowHtml(const QString& html) {
    FView->setHtml(html);
}

void TWebEnginePage::Back() {
    FView->back();
}

void TWebEnginePage::Forward() {
    FView->forward();
}

void TWebEnginePage::Reload() {
    FView->reload();
}

bool TWebEnginePage::CanGoBack() const {
    return FView->history()->canGoBack();
}

bool TWebEnginePage::CanGoForward() const {
    return FView->history()->canGoForward();
}

QUrl TWebEnginePage::Url() const {
    return FView->url();
}

QString TWebEnginePage::Title() const {
    return FView->title();
}

// Calls OnChanged only when one is set; every signal handler above funnels through here.
void TWebEnginePage::Changed() {
    if (OnChanged)
        OnChanged();
}
