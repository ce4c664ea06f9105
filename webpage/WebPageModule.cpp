#include "WebPageModule.h"

#include "WebPage.h"
#include "WebPageFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

// Sets the context that QGuiApplication makes at start when Qt::AA_ShareOpenGLContexts is
// set before it. Exported by Qt Gui in its public symbol version; declared only in its
// private headers.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// Qt WebEngine draws in OpenGL contexts shared with one global context; without it the web
// engine ends the program. Asking QGuiApplication for it (Qt::AA_ShareOpenGLContexts before
// the application object) loads the OpenGL driver at start, some 30 MiB that a program
// hidden in the tray does not need; so it is made here, before the module is loaded, as
// QGuiApplication would have made it. A context that cannot be created is kept all the
// same: the web engine then draws without the GPU.
void ShareOpenGLContexts() {
    if (QOpenGLContext::globalShareContext())
        return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->create();
    qt_gl_set_global_share_context(context);
}

// Stands in for the browser when the module is missing or broken.
class TMissingWebPage final : public TWebPage {
public:
    TMissingWebPage(const QString& why, QWidget* parent) : TWebPage(parent), FWhy(why) {
        FText = new QLabel(this);
        FText->setWordWrap(true);
        FText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        FText->setMargin(8);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(FText);
        SayWhy();
    }

    void Navigate(const QUrl& url) override {
        FUrl = url;
        SayWhy();
        // Fails as a load does: after the call has returned.
        QTimer::singleShot(0, this, [this] {
            if (OnLoadStarted)
                OnLoadStarted();
            if (OnLoadEnded)
                OnLoadEnded(true);
        });
    }
    void ShowHtml(const QString& html) override {
        FUrl = QUrl();
        FText->setTextFormat(Qt::RichText);
        FText->setText(html);
    }
    void Back() override {}
    void Forward() override {}
    void Reload() override {}
    bool CanGoBack() const override { return false; }
    bool CanGoForward() const override { return false; }
    QUrl Url() const override { return FUrl; }
    QString Title() const override { return QString(); }

private:
    void SayWhy() {
        FText->setTextFormat(Qt::PlainText);
        FText->setText(
            QStringLiteral("Stránky nelze zobrazit: prohlížeč stránek se nepodařilo načíst (%1).")
                .arg(FWhy));
    }

    QString FWhy;
    QLabel* FText = nullptr;
    QUrl FUrl;
};

// The places to look, in order.
QStringList ModuleCandidates() {
    QStringList candidates{QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral(VELORA_WEB_MODULE_FROM_PROGRAM))};
#ifdef VELORA_WEB_MODULE_IN_BUILD_TREE
    candidates << QStringLiteral(VELORA_WEB_MODULE_IN_BUILD_TREE);
#endif
    return candidates;
}

// Loaded once; never unloaded, as the web engine's threads live until the program ends.
struct TModule {
    QPluginLoader* Loader = nullptr;
    TWebPageFactory* Factory = nullptr;
    QString Error;
};

TModule LoadModule() {
    ShareOpenGLContexts();
    const QStringList candidates = ModuleCandidates();
    for (const QString& file : candidates) {
        if (!QFileInfo::exists(file))
            continue;
        auto* loader = new QPluginLoader(file);
        auto* factory = qobject_cast<TWebPageFactory*>(loader->instance());
        if (factory)
            return {loader, factory, QString()};
        const QString error = loader->errorString();
        delete loader;
        return {nullptr, nullptr, error.isEmpty() ? file : error};
    }
    return {nullptr, nullptr,
            QStringLiteral("nenalezen v %1").arg(candidates.join(QStringLiteral(", ")))};
}

} // namespace

TWebPage* MakeWebPage(QWidget* parent) {
    static const TModule module = LoadModule();
    if (module.Factory)
        return module.Factory->Create(parent);
    return new TMissingWebPage(module.Error, parent);
}
