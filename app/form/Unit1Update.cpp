// Self-update of the main window: the version prompt after the first tick's
// update check, the download with its progress and the update script.
#include "DesktopOperations.h"
#include "SelfUpdate.h"
#include "Unit1.h"
#include "UpdateComponent.h"

#include <stdexcept>

namespace {

const QString kNoPublicKey = QStringLiteral(
    "Je dostupná nová verze, ale tato sestava programu nemá klíč k ověření podpisu aktualizací, "
    "proto ji nelze nainstalovat.");

// The progress bar holds the low 32 bits of a count.
int Low32(std::int64_t count) {
    return static_cast<int>(static_cast<std::uint32_t>(count));
}

} // namespace

void TForm1::SetUpUpdate() {
    FUpdateDesktop = MakeUpdateDesktop(FDesktop);
    wuWebUpdate1 = std::make_unique<TwuWebUpdate>(FUpdateDesktop.get());
    TwuWebUpdate& update = *wuWebUpdate1;
    SetUpUpdateComponent(update, FDeployment.UpdatePage());
    update.OnAfterGetInfo = std::bind_front(&TForm1::wuWebUpdate1AfterGetInfo, this);
    update.OnBeforeShowInfo = std::bind_front(&TForm1::wuWebUpdate1BeforeShowInfo, this);

    IdHTTP1 = std::make_unique<TIdHTTP>();
    IdHTTP1->OnWorkBegin = std::bind_front(&TForm1::IdHTTP1WorkBegin, this);
    IdHTTP1->OnWork = std::bind_front(&TForm1::IdHTTP1Work, this);
    IdHTTP1->OnWorkEnd = std::bind_front(&TForm1::IdHTTP1WorkEnd, this);
}

void TForm1::RunUpdateCheck() {
    // A packaged program is updated by the package manager.
    if (!VELORA_SELF_UPDATE)
        return;
    // The deployment is read at start-up, after the component was made.
    wuWebUpdate1->ProductInfo().SetURL(FDeployment.UpdatePage());
    // The same full version the prompt compares, so that the two never disagree.
    wuWebUpdate1->ProductInfo().SetVersion(running_version);
    wuWebUpdate1->SetCaFile(FDeployment.CaFile);
    if (IdHTTP1)
        IdHTTP1->SetCaFile(FDeployment.CaFile);
    wuWebUpdate1->CheckForAnUpdate();
}

void TForm1::wuWebUpdate1AfterGetInfo(TwuWebUpdate* Sender) {
    QString V = Sender->ProductVersion();
    if (V.isEmpty())
        V = running_version;
    if (update_refused || !IsOlderVersion(running_version, V))
        return;
    if (!Sender->HasPublicKey()) {
        update_refused = true;
        FDesktop.MessageBox(kNoPublicKey);
        return;
    }
    // The page is not signed: only what the publisher signed about the release (its
    // version, newer than this one) is believed, and that before anything is downloaded.
    const TwuSignedRelease& release = Sender->CheckSignedRelease();
    if (!release.Accepted()) {
        update_refused = true;
        FDesktop.MessageBox(release.RefusalText());
        return;
    }
    const QString prompt = QStringLiteral("Mate nainstalovanou verzi ") + running_version +
                           QStringLiteral(", \r\nna webu je dostupna verze ") + release.Version() +
                           QStringLiteral(", \r\naktualizovat?") + QStringLiteral("\r\n\r\n") +
                           release.Comment();
    if (FDesktop.Confirm(prompt))
        aktualizace();
}

void TForm1::wuWebUpdate1BeforeShowInfo(TwuWebUpdate*, bool& ShowInfo, bool&) {
    ShowInfo = false;
}

void TForm1::aktualizace() {
    // Released when this leaves, whichever way; it is not used again.
    const std::unique_ptr<TIdHTTP> http = std::move(IdHTTP1);
    if (!http)
        throw std::runtime_error("Aktualizace už jednou proběhla, klient HTTP je použitý");
    if (TUpdateInstaller(FDesktop, *wuWebUpdate1, ProgramFile).Install(*http) ==
        TUpdateInstaller::TOutcome::Refused)
        update_refused = true;
}

void TForm1::IdHTTP1WorkBegin(TIdHTTP*, TWorkMode, std::int64_t AWorkCountMax) {
    FDesktop.SetProgressVisible(true);
    FDesktop.SetProgressMax(Low32(AWorkCountMax));
}

void TForm1::IdHTTP1Work(TIdHTTP*, TWorkMode, std::int64_t AWorkCount) {
    FDesktop.SetProgressPosition(Low32(AWorkCount));
    // Ticks, tray clicks and call records are handled during the download.
    FDesktop.ProcessMessages();
}

void TForm1::IdHTTP1WorkEnd(TIdHTTP*, TWorkMode) {
    FDesktop.SetProgressVisible(false);
}
