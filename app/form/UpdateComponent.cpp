/*
 * Adapts the window's desktop operations to the update component and configures the component.
 * MakeUpdateDesktop hands out a TwuDesktop that sends pending events and message boxes through
 * TDesktopOperations and everything else to a TwuQtDesktop. SetUpUpdateComponent fills in the
 * component's product info, tag names and captions, and vetoes its own download in
 * OnUpdateAvailable.
 */
#include "UpdateComponent.h"

#include "DesktopOperations.h"
#include "wuDesktop.h"
#include "wuWebUpdate.h"

namespace {

class TWindowUpdateDesktop final : public TwuDesktop {
public:
    explicit TWindowUpdateDesktop(TDesktopOperations& desktop) : FDesktop(desktop) {}

    // Only these two calls go through the window's operations; the info dialog, file start and
    // termination below are handed to FQt.
    void ProcessMessages() override { FDesktop.ProcessMessages(); }
    void ShowMessage(const QString& text) override { FDesktop.MessageBox(text); }
    std::unique_ptr<TwuInfoDialog> CreateInfoDialog() override { return FQt.CreateInfoDialog(); }
    bool StartFile(const QString& fileName, const QString& parameters) override {
        return FQt.StartFile(fileName, parameters);
    }
    void Terminate() override { FQt.Terminate(); }

private:
    TDesktopOperations& FDesktop;
    TwuQtDesktop FQt;
};

} // namespace

std::unique_ptr<TwuDesktop> MakeUpdateDesktop(TDesktopOperations& desktop) {
    return std::make_unique<TWindowUpdateDesktop>(desktop);
}

void SetUpUpdateComponent(TwuWebUpdate& update, const QString& page) {
    update.ProductInfo().SetURL(page);
    update.ProductInfo().SetVersion(QStringLiteral("1.0"));
    // Each setter names the tag that the component reads for that field from the information page.
    TwuTagInfo& tags = update.TagInfo();
    tags.SetAuthor(QStringLiteral("wuAuthor"));
    tags.SetEmail(QStringLiteral("wuEmail"));
    tags.SetClientFileName(QStringLiteral("wuClientSideName"));
    tags.SetDownload(QStringLiteral("wuDownload"));
    tags.SetProductName(QStringLiteral("wuProduct"));
    tags.SetRedirection(QStringLiteral("wuRedirection"));
    tags.SetRunParameters(QStringLiteral("wuRunParameters"));
    tags.SetVersion(QStringLiteral("wuVersion"));
    update.InfoCaption().SetOkButton(QStringLiteral("&OK"));
    update.InfoCaption().SetCancelButton(QStringLiteral("&Cancel"));
    update.InfoCaption().SetCheckForUpdate(QStringLiteral("Kontrolovat nadále aktualizace"));
    update.SetOptions({});
    update.SetHTTPPort(80);
    // The component's own download would only fill the temporary folder.
    update.OnUpdateAvailable = [](TwuWebUpdate*, const QString&, const QString&, bool& CanUpdate) {
        CanUpdate = false;
    };
}
