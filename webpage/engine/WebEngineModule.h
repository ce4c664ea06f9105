/*
 * Declares the plugin object that QPluginLoader instantiates; qobject_cast to TWebPageFactory
 * finds it through the interface id.
 */
#pragma once

#include "WebPageFactory.h"

#include <QObject>

// The module's entry, found by QPluginLoader.
class TWebEngineModule final : public QObject, public TWebPageFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VELORA_WEB_PAGE_FACTORY_IID)
    Q_INTERFACES(TWebPageFactory)

public:
    TWebPage* Create(QWidget* parent) override;
};
