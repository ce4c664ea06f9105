#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

// A browser in a widget, as the program drives it. Only the web-engine module draws one
// (MakeWebPage in WebPageModule.h loads it): the program links no browser library, so a
// program that never shows a page never maps one.
class TWebPage : public QWidget {
public:
    using QWidget::QWidget;

    // Loading starts now; each returns before it ends.
    virtual void Navigate(const QUrl& url) = 0;
    // A page of the program's own.
    virtual void ShowHtml(const QString& html) = 0;
    virtual void Back() = 0;
    virtual void Forward() = 0;
    virtual void Reload() = 0;

    virtual bool CanGoBack() const = 0;
    virtual bool CanGoForward() const = 0;
    // The page shown, or the one being loaded.
    virtual QUrl Url() const = 0;
    virtual QString Title() const = 0;

    // A load began: one asked for here, or a link's, a redirect's, the page's own.
    std::function<void()> OnLoadStarted;
    // A load ended. failed: no connection, no server, or an HTTP error status. A load that
    // another cuts short ends too, before the other begins.
    std::function<void(bool failed)> OnLoadEnded;
    // The address, the title or where Back and Forward lead may have changed.
    std::function<void()> OnChanged;
};
