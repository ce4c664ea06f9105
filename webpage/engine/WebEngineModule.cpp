/*
 * Builds each page the module is asked for as a TWebEnginePage.
 */
#include "WebEngineModule.h"

#include "WebEnginePage.h"

TWebPage* TWebEngineModule::Create(QWidget* parent) {
    return new TWebEnginePage(parent);
}
