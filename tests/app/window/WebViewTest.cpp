// The main window's web view through TQtDesktop, drawn by the web-engine module: no browser
// while the window has not been shown, and once it is, the page last asked for; the bar over
// it and its Czech context menu. The browser trips the sanitizers on its own: end to end.
#include "MainWindow.h"
#include "QtDesktop.h"
#include "WebBar.h"
#include "WebPage.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Runs the event loop until done() or 60 seconds have passed.
template <typename Done> bool Wait(Done done) {
    return QTest::qWaitFor([&] { return done(); }, 60000);
}

// Nothing listens on port 1 of the loopback.
const QString kClosed = QStringLiteral("http://127.0.0.1:1/help");

// What the logic asks of the web view: Navigate to a page ("a" and "b" are pages titled
// "A" and "B", else a URL), or ShowHtml.
struct TRequest {
    bool Html;
    QString Text;
};

struct TKeptCase {
    const char* Name;
    std::vector<TRequest> WhileHidden;
    QString Title;      // of the page shown once the window is; empty: not looked at
    QStringList Failed; // the URLs OnLoadFailed was raised with
};

void PrintTo(const TKeptCase& kept, std::ostream* out) {
    *out << kept.Name;
}

class WebView : public testing::Test {
protected:
    void SetUp() override {
        Desktop.OnLoadFailed = [this](const QString& url) {
            Failed << url;
        };
        for (const char* name : {"a", "b"})
            Write(QLatin1String(name),
                  QByteArray("<title>") + QByteArray(name).toUpper() + "</title>");
    }
    void Write(const QString& name, const QByteArray& html) {
        QFile page(Pages.filePath(name + QStringLiteral(".html")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(html);
    }
    QString Url(const QString& text) const {
        return text.size() == 1
                   ? QUrl::fromLocalFile(Pages.filePath(text + QStringLiteral(".html"))).toString()
                   : text;
    }
    void Ask(const TRequest& request) {
        if (request.Html)
            Desktop.ShowHtml(request.Text);
        else
            Desktop.Navigate(Url(request.Text));
    }

    QTemporaryDir Pages;
    QStringList Failed; // the URLs OnLoadFailed was raised with
    TQtDesktop Desktop;
};

class KeptPage : public WebView, public testing::WithParamInterface<TKeptCase> {};

TEST_P(KeptPage, NoBrowserUntilTheWindowIsShownThenTheLastPageAskedFor) {
    const TKeptCase& param = GetParam();
    for (const TRequest& request : param.WhileHidden)
        Ask(request);
    TMainWindow& window = Desktop.Window();
    EXPECT_EQ(window.WebBrowser1, nullptr);
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("WebBrowser1")), nullptr);

    Desktop.Show(); // the offscreen platform has no tray: the window shows
    TWebPage* view = window.WebBrowser1;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, window.Panel1->findChild<QWidget*>(QStringLiteral("WebBrowser1")));
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(Wait([&] {
        return (param.Title.isEmpty() || view->Title() == param.Title) &&
               Failed.size() >= param.Failed.size();
    })) << view->Title().toStdString()
        << " " << Failed.join(u' ').toStdString();
    EXPECT_EQ(Failed, param.Failed);
}

INSTANTIATE_TEST_SUITE_P(
    WebView, KeptPage,
    testing::Values(
        TKeptCase{"LastNavigateWins", {{false, "a"}, {false, "b"}}, "B", {}},
        TKeptCase{
            "OwnPageAfterNavigate", {{false, kClosed}, {true, "<title>Own</title>"}}, "Own", {}},
        TKeptCase{"NavigateAfterOwnPage", {{true, "<title>Own</title>"}, {false, "a"}}, "A", {}},
        TKeptCase{"PageThatCannotLoad", {{false, kClosed}}, {}, {kClosed}}),
    [](const testing::TestParamInfo<TKeptCase>& info) { return info.param.Name; });

// Once made, the browser stays: a page asked for while the window is hidden again loads
// there and then, as a balloon click on a window hidden by a double click expects.
TEST_F(WebView, OnceShownPagesLoadWhileHidden) {
    Desktop.Show();
    Desktop.SetVisible(false);
    Desktop.Navigate(Url(QStringLiteral("b")));
    TWebPage* view = Desktop.Window().WebBrowser1;
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(Wait([&] { return view->Title() == QStringLiteral("B"); }))
        << view->Title().toStdString();
    EXPECT_FALSE(Desktop.Visible());
    EXPECT_TRUE(Failed.isEmpty());
}

// Takes what QDesktopServices::openUrl hands to the desktop's browser.
class TBrowser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& url) { Opened << url; }
};

QToolButton* Button(const TWebBar& bar, const QString& name) {
    for (QToolButton* button : bar.findChildren<QToolButton*>())
        if (button->accessibleName() == name)
            return button;
    return nullptr;
}

TEST_F(WebView, TheBarGoesBackAndForwardReloadsAndOpensWebPagesInTheBrowser) {
    Desktop.Show();
    const TWebBar* bar = Desktop.Window().WebBar1;
    const TWebPage* view = Desktop.Window().WebBrowser1;
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LT(bar->y(), view->y());
    QToolButton* back = Button(*bar, QStringLiteral("Zpět"));
    QToolButton* forward = Button(*bar, QStringLiteral("Vpřed"));
    QToolButton* reload = Button(*bar, QStringLiteral("Obnovit"));
    QToolButton* open = Button(*bar, QStringLiteral("Otevřít v prohlížeči"));
    ASSERT_TRUE(back && forward && reload && open);
    for (QToolButton* button : {back, forward, reload, open}) {
        EXPECT_EQ(button->text(), button->accessibleName());
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << button->text().toStdString();
    }
    // Tab goes down the window: the bar's buttons, then the page.
    QStringList chain;
    QWidget* stop = back;
    for (int guard = 0; guard < 100 && chain.size() < 5; ++guard) {
        if (stop == view || view->isAncestorOf(stop))
            chain << QStringLiteral("page");
        else if (stop->focusPolicy() & Qt::TabFocus)
            chain << stop->accessibleName();
        stop = stop->nextInFocusChain();
    }
    EXPECT_EQ(chain, (QStringList{"Zpět", "Vpřed", "Obnovit", "Otevřít v prohlížeči", "page"}));
    const auto shows = [&](const char* title) {
        return Wait([&] { return view->Title() == QLatin1String(title); });
    };

    Desktop.Navigate(Url(QStringLiteral("a")));
    ASSERT_TRUE(shows("A"));
    EXPECT_FALSE(back->isEnabled());
    Desktop.Navigate(Url(QStringLiteral("b")));
    ASSERT_TRUE(shows("B"));
    EXPECT_TRUE(Wait([&] { return back->isEnabled(); }));
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_FALSE(open->isEnabled()) << "a file is no web page";

    back->click();
    EXPECT_TRUE(shows("A"));
    EXPECT_TRUE(Wait([&] { return forward->isEnabled() && !back->isEnabled(); }));
    forward->click();
    EXPECT_TRUE(shows("B"));
    Write(QStringLiteral("b"), "<title>B again</title>");
    reload->click();
    EXPECT_TRUE(shows("B again"));

    TBrowser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    Desktop.Navigate(kClosed);
    EXPECT_TRUE(Wait([&] { return open->isEnabled(); }));
    open->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    EXPECT_EQ(browser.Opened, QList<QUrl>{QUrl(kClosed)});
}

// The widget that takes the page's input: the end of the chain of focus proxies.
QWidget* InputWidget(QWidget* page) {
    QWidget* widget = page;
    for (int i = 0; i < 8 && widget->focusProxy(); ++i)
        widget = widget->focusProxy();
    return widget;
}

// Right-clicks the page at point and returns the menu's entries, "-" for a separator and
// "(…)" around a disabled entry; empty when no menu came.
QStringList ContextMenu(QWidget* page, QPoint point) {
    QWidget* input = InputWidget(page);
    const QPointF global = input->mapToGlobal(QPointF(point));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(point), global, Qt::RightButton,
                          type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(input, &event);
    }
    QMenu* menu = nullptr;
    if (!Wait([&] {
            menu = page->findChild<QMenu*>(QStringLiteral("WebMenu"));
            return menu && menu->isVisible();
        }))
        return {};
    QStringList entries;
    for (const QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-")
                    : action->isEnabled() ? action->text()
                                          : QStringLiteral("(%1)").arg(action->text()));
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return entries;
}

TEST_F(WebView, TheContextMenuIsCzech) {
    Write(QStringLiteral("c"),
          "<title>C</title><body style='margin:0'><a href='http://127.0.0.1:1/x' "
          "style='display:block;height:100px'>odkaz</a></body>");
    Desktop.Show();
    TWebPage* view = Desktop.Window().WebBrowser1;
    Desktop.Navigate(Url(QStringLiteral("c")));
    ASSERT_TRUE(Wait([&] { return view->Title() == QStringLiteral("C"); }));

    EXPECT_EQ(ContextMenu(view, {40, 50}),
              QStringList({QStringLiteral("Kopírovat adresu odkazu"),
                           QStringLiteral("Otevřít odkaz v prohlížeči")}));
    EXPECT_EQ(ContextMenu(view, {40, 200}),
              QStringList({QStringLiteral("(Zpět)"), QStringLiteral("(Vpřed)"),
                           QStringLiteral("Obnovit")}));
}

// The page is drawn, also on a platform without OpenGL such as the tests' offscreen one.
TEST_F(WebView, ThePageIsDrawn) {
    Desktop.Show();
    TWebPage* view = Desktop.Window().WebBrowser1;
    Desktop.ShowHtml(QStringLiteral("<body style='background:#00c000'></body>"));
    EXPECT_TRUE(Wait([&] {
        const QImage shot = view->grab().toImage();
        return !shot.isNull() && shot.pixelColor(shot.rect().center()) == QColor(0, 0xc0, 0);
    }));
}

} // namespace

#include "WebViewTest.moc"
