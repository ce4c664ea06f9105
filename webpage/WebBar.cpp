/*
 * Navigation bar for a TWebPage: Back, Forward and Reload actions plus one that opens the current
 * address in the system browser, each shown as a tool button. The page is held by reference, so it
 * must outlive the bar. The bar sets the page's OnChanged so that every change re-evaluates which
 * actions are enabled, and it adds the navigation actions to the page so that their shortcuts also
 * work while the focus is inside the page.
 */
#include "WebBar.h"

#include "WebMenu.h"
#include "WebPage.h"

#include <QAction>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QStyle>
#include <QToolButton>

namespace {

QAction* MakeAction(QWidget* owner, const QString& text, const QString& iconName,
                    QStyle::StandardPixmap fallback, const QKeySequence& keys) {
    // The theme icon is preferred; the style's standard icon is used only where the theme has
    // none.
    auto* action = new QAction(QIcon::fromTheme(iconName, owner->style()->standardIcon(fallback)),
                               text, owner);
    action->setShortcut(keys);
    // Only where the focus is in the page or on the bar: elsewhere the keys stay the widgets'.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    return action;
}

} // namespace

TWebBar::TWebBar(TWebPage& page, QWidget* parent) : QWidget(parent), FPage(page) {
    Back = MakeAction(this, QStringLiteral("Zpět"), QStringLiteral("go-previous"),
                      QStyle::SP_ArrowBack, QKeySequence::Back);
    Forward = MakeAction(this, QStringLiteral("Vpřed"), QStringLiteral("go-next"),
                         QStyle::SP_ArrowForward, QKeySequence::Forward);
    Reload = MakeAction(this, QStringLiteral("Obnovit"), QStringLiteral("view-refresh"),
                        QStyle::SP_BrowserReload, QKeySequence::Refresh);
    OpenInBrowser =
        MakeAction(this, QStringLiteral("Otevřít v prohlížeči"),
                   QStringLiteral("internet-web-browser"), QStyle::SP_DirLinkIcon, QKeySequence());
    connect(Back, &QAction::triggered, this, [this] { FPage.Back(); });
    connect(Forward, &QAction::triggered, this, [this] { FPage.Forward(); });
    connect(Reload, &QAction::triggered, this, [this] { FPage.Reload(); });
    // Opens only an address IsWebAddress accepts; Update also disables the action for any other
    // address.
    connect(OpenInBrowser, &QAction::triggered, this, [this] {
        if (IsWebAddress(FPage.Url()))
            QDesktopServices::openUrl(FPage.Url());
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(2);
    for (QAction* action : {Back, Forward, Reload})
        row->addWidget(Button(action));
    row->addStretch(1);
    QToolButton* last = Button(OpenInBrowser);
    row->addWidget(last);
    // Made after the page, the bar would come after it in the tab order: Tab goes top down.
    setTabOrder(last, &FPage);
    // The shortcut context limits keys to the bar and its children, so the actions are also added
    // to the page for the keys to work there; OpenInBrowser has no keys and is not added.
    for (QAction* action : {Back, Forward, Reload})
        FPage.addAction(action);

    // Assigning OnChanged replaces whatever handler the page had before.
    FPage.OnChanged = [this] {
        Update();
    };
    // Sets the enabled states once for the page as it is now, before any change arrives.
    Update();
}

QToolButton* TWebBar::Button(QAction* action) {
    auto* button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    // Reachable by Tab but not focused by a click, so clicking a button leaves the focus in the
    // page.
    button->setFocusPolicy(Qt::TabFocus);
    button->setAccessibleName(action->text());
    return button;
}

void TWebBar::Update() {
    Back->setEnabled(FPage.CanGoBack());
    Forward->setEnabled(FPage.CanGoForward());
    OpenInBrowser->setEnabled(IsWebAddress(FPage.Url()));
}
