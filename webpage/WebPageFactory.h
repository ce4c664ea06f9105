#pragma once

#include <QObject>

class QWidget;
class TWebPage;

// What the web-engine module offers, through QPluginLoader. The number in the id changes
// with TWebPage, so that a program never loads a module built for another layout of it.
class TWebPageFactory {
public:
    virtual ~TWebPageFactory() = default;

    // A new page, owned by parent.
    virtual TWebPage* Create(QWidget* parent) = 0;
};

#define VELORA_WEB_PAGE_FACTORY_IID "example.velora.WebPageFactory/1"
Q_DECLARE_INTERFACE(TWebPageFactory, VELORA_WEB_PAGE_FACTORY_IID)
