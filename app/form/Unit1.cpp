#include "Unit1.h"

#include "Autostart.h"
#include "CallHistoryModel.h"
#include "CallRecord.h"
#include "DesktopOperations.h"
#include "Jabber.h"
#include "KvXml.h"
#include "MessageRecord.h"
#include "VersionInfo.h"

#include <QLocale>
#include <QMetaObject>
#include <QUrl>
#include <exception>
#include <stdexcept>
#include <utility>

TForm1::TForm1(TDesktopOperations& desktop, QString dataFolder, QObject* parent, QString userFolder,
               TDesktopServices services)
    : QObject(parent), JabberClient1(new TJabberClient(this)), Session(*JabberClient1, desktop),
      OfflineNotice(desktop), LateCalls(desktop), Unseen(desktop), FDesktop(desktop),
      FFiles(std::move(dataFolder), std::move(userFolder)), FServices(std::move(services)),
      FPassword(FServices.Passwords, desktop) {
    // Offline until the first login.
    ShowSessionStatus(FDesktop, QStringLiteral("offline"));
    FDesktop.SetEnabled(TControl::Novakarta1, false);
    FDesktop.SetTimerInterval(5000);
    FDesktop.SetTimerEnabled(true);
    FDesktop.OnTimer = std::bind_front(&TForm1::Timer1Timer, this);
    FDesktop.OnClose = std::bind_front(&TForm1::FormClose, this);
    // Set before FormCreate, whose telephone prompt a signal may interrupt.
    FDesktop.OnTerminate = std::bind_front(&TForm1::FormTerminate, this);
    FDesktop.OnTrayClick = std::bind_front(&TForm1::TrayIcon1Click, this);
    FDesktop.OnBalloonClick = std::bind_front(&TForm1::TrayIcon1BalloonClick, this);
    FDesktop.OnTrayDblClick = std::bind_front(&TForm1::TrayIcon1DblClick, this);
    FDesktop.OnHistoryOpen = std::bind_front(&TForm1::HistoryOpen, this);
    IdTCPServer1.OnLine = std::bind_front(&TForm1::QueueLine, this);
    IdTCPServer1.OnRecord = std::bind_front(&TForm1::QueueRecord, this);
    FFiles.OnHistoryOnDisk = std::bind_front(&TForm1::ShowBalloonsOnDisk, this);
    LateCalls.BeforeTelling = [this] {
        FFiles.WaitForAppends();
    };
    Unseen.OnMarked = [this] {
        if (FHistoryModel)
            FHistoryModel->SetUnseen(FMarksShown + Unseen.Marks());
    };
    FDesktop.OnClick = [this](TControl control) {
        static const std::pair<TControl, void (TForm1::*)()> handlers[] = {
            {TControl::Button1, &TForm1::Button1Click},
            {TControl::U6ivatel1, &TForm1::U6ivatel1Click},
            {TControl::Npovda1, &TForm1::Npovda1Click},
            {TControl::Verze1, &TForm1::Verze1Click},
            {TControl::Novakarta1, &TForm1::Novakarta1Click},
            {TControl::Zobrazit1, &TForm1::Zobrazit1Click},
            {TControl::Prihlasit1, &TForm1::Prihlasit1Click},
            {TControl::Konec1, &TForm1::Konec1Click},
            {TControl::CheckBox1, &TForm1::CheckBox1Click},
            {TControl::Spoustet1, &TForm1::Spoustet1Click},
            {TControl::Historiehovor1, &TForm1::Historiehovor1Click},
            {TControl::Poslednihovor1, &TForm1::Poslednihovor1Click},
            {TControl::Nerusit1, &TForm1::Nerusit1Click},
            {TControl::Zvuk1, &TForm1::Zvuk1Click},
        };
        for (const auto& [which, handler] : handlers)
            if (which == control)
                (this->*handler)();
    };
    SetUpSession();
    SetUpUpdate();
    SetUpDesktop();
    try {
        FormCreate();
    } catch (const std::exception& e) {
        FDesktop.ReportError(QString::fromUtf8(e.what()));
    }
    FPassword.Read(jabber_jmeno);
}

TForm1::~TForm1() {
    FDesktop.OnClick = nullptr;
    FDesktop.OnTrayClick = nullptr;
    FDesktop.OnTrayDblClick = nullptr;
    FDesktop.OnBalloonClick = nullptr;
    FDesktop.OnTimer = nullptr;
    FDesktop.OnClose = nullptr;
    FDesktop.OnCloseQuery = nullptr;
    FDesktop.OnTrayMenu = nullptr;
    FDesktop.OnLoadFailed = nullptr;
    FDesktop.OnTerminate = nullptr;
    FDesktop.OnHistoryOpen = nullptr;
}

void TForm1::FormCreate() {
    first_tick = true;
    // All four parts: an update to 1.0.1 must not be offered again to 1.0.1.0.
    running_version = FileVersionText();
    last_new.clear();
    history_list = CallHistory();

    const TFormSettings settings = FFiles.ReadSettings();
    FDesktop.SetWindowGeometry(settings.Geometry);
    listen_port = settings.ListenPort;
    jabber_jmeno = settings.Jmeno;
    FQuiet = settings.Quiet;
    FCallSound = settings.CallSound;
    ShowAlertSwitches();
    FDeployment = settings.Deployment;
    JabberClient1->SetJabberServer(FDeployment.Server);
    JabberClient1->SetJabberPort(FDeployment.ServerPort);
    SetUpEncryption();

    TTextLinesFile history = FFiles.ReadHistory();
    history_list = CallHistory(std::move(history.Lines));
    history_encoding = history.Encoding;
    if (FHistoryModel)
        FHistoryModel->Reload();

    try {
        if (listen_port < 0 || listen_port > 65535)
            throw std::runtime_error(QStringLiteral("Port %1 není platný port TCP (0 až 65535)")
                                         .arg(listen_port)
                                         .toStdString());
        IdTCPServer1.Start(static_cast<quint16>(listen_port));
    } catch (const std::exception&) {
        // The message box goes away; the window keeps saying it.
        FDesktop.SetStatusText(1, QStringLiteral("Port %1 nepřijímá hovory").arg(listen_port));
        throw;
    }

    FDesktop.Navigate(FDeployment.HelpPage());

    if (jabber_jmeno.isEmpty())
        jabber_jmeno = AskPhoneNumber(QString());
    else if (!jabber_jmeno.contains(u'@'))
        jabber_jmeno += u'@' + FDeployment.Domain;
    FDesktop.SetCaption(TControl::Label2, jabber_jmeno);
    // The password is what the user types first.
    FDesktop.SetFocus(TControl::Edit1);
}

QString TForm1::AskPhoneNumber(const QString& current) const {
    // The box shows the current number (its domain only when it is not the deployment's), or
    // the country prefix to type after.
    const QString prefix = QStringLiteral("00420");
    const QString domain = u'@' + FDeployment.Domain;
    QString shown = current.endsWith(domain) ? current.chopped(domain.size()) : current;
    if (shown.isEmpty())
        shown = prefix;
    QString number =
        FDesktop
            .InputBox(QStringLiteral("Telefonni cislo"),
                      QStringLiteral("Zadejte telefonni číslo včetně mezinárodní předvolby"), shown)
            .trimmed();
    // Cancel gives back what was shown: no account is made of the prefix alone.
    if (number.isEmpty() || number == shown || number == prefix)
        return current;
    if (!number.contains(u'@'))
        number += domain;
    return number;
}

void TForm1::U6ivatel1Click() {
    jabber_jmeno = AskPhoneNumber(jabber_jmeno);
    FDesktop.SetCaption(TControl::Label2, jabber_jmeno);
}

TFormSettings TForm1::CurrentSettings() const {
    TFormSettings settings;
    settings.Geometry = FDesktop.WindowGeometry();
    settings.ListenPort = listen_port;
    settings.Jmeno = jabber_jmeno;
    settings.Quiet = FQuiet;
    settings.CallSound = FCallSound;
    return settings;
}

TSaveOnClose TForm1::SaveOnClose() {
    const TSaveOnClose saved = FFiles.Save(CurrentSettings(), history_list, history_encoding);
    IdTCPServer1.Stop();
    return saved;
}

void TForm1::FormClose() {
    const TSaveOnClose saved = SaveOnClose();
    const QString messages = saved.Messages().join(QStringLiteral("\n\n"));
    if (!saved.Lost()) {
        if (!messages.isEmpty())
            FDesktop.MessageBox(messages);
        return;
    }
    if (FDesktop.Confirm(messages + QStringLiteral("\n\nUkončit program i tak? Neuložené údaje "
                                                   "se ztratí.")))
        return;
    if (listen_port >= 0 && listen_port <= 65535)
        IdTCPServer1.Start(static_cast<quint16>(listen_port));
    throw TCloseCancelled();
}

void TForm1::FormTerminate() {
    const TSaveOnClose saved = SaveOnClose();
    for (const QString& message : saved.Messages())
        FDesktop.PrintError(message);
    FDesktop.EndProcess(saved.Lost() ? 1 : 0);
}

void TForm1::Npovda1Click() {
    FDesktop.Navigate(FDeployment.HelpPage());
}

void TForm1::Verze1Click() {
    FDesktop.MessageBox(QStringLiteral("Verze ") + FileVersionText());
}

void TForm1::nacti(const QString& record) {
    HandleCall(record, Now(), TCallNews::Now);
}

void TForm1::QueueLine(const QString& line) {
    QueueRecord(SplitCallRecord(line));
}

void TForm1::QueueRecord(CallRecord record) {
    FQueuedRecords.push_back(std::move(record));
    // Lines that came together are handled together, once the ones already waiting are in.
    if (FQueuedRecords.size() == 1)
        QMetaObject::invokeMethod(
            this, [this] { HandleQueuedRecords(); }, Qt::QueuedConnection);
}

void TForm1::HandleQueuedRecords() {
    const std::vector<CallRecord> records = std::exchange(FQueuedRecords, {});
    const qsizetype before = history_list.Count();
    FToldCalls.clear();
    // Handled at one moment: the clock is asked once, not once a line.
    const QDateTime now = Now();
    int calls = 0;
    const CallRecord* newest = nullptr;
    const CallRecord* newestWithPage = nullptr;
    bool anyRecordPage = false;
    for (const CallRecord& record : records) {
        if (!HandleCall(record, now, TCallNews::Burst))
            continue;
        ++calls;
        newest = &record;
        if (HasNewRecordPage(record)) {
            newestWithPage = &record;
            anyRecordPage = anyRecordPage || record.typ == u"3";
        }
    }
    if (calls == 0)
        return;
    // What the calls leave behind is worked out once a burst, as if one by one.
    TakeLastCall(*newest);
    if (newestWithPage)
        TakeNewRecordPage(*newestWithPage);
    if (anyRecordPage)
        FDesktop.SetEnabled(TControl::Novakarta1, true);
    // The burst goes to the disk on the appends' thread, so that the window never waits for
    // the disk; its balloon, the newest call and how many came with it, shows once it is there.
    const quint64 append = FFiles.AppendHistoryLater(history_list, before, history_encoding);
    if (FHistoryModel)
        FHistoryModel->Refresh();
    FBalloonsWaiting.push_back(
        {append, calls, FNewestTitle, FNewestText, std::exchange(FToldCalls, {})});
    if (append == 0)
        ShowBalloonsOnDisk(kEverything);
}

void TForm1::ShowBalloonsOnDisk(quint64 done) {
    // Bursts whose appends are on the disk make one balloon: the newest call and how many
    // came with it.
    int calls = 0;
    QString title, text;
    std::vector<TToldCall> told;
    while (!FBalloonsWaiting.empty() && FBalloonsWaiting.front().Append <= done) {
        TWaitingBalloon& burst = FBalloonsWaiting.front();
        calls += burst.Calls;
        title = std::move(burst.Title);
        text = std::move(burst.Text);
        told.insert(told.end(), std::make_move_iterator(burst.Told.begin()),
                    std::make_move_iterator(burst.Told.end()));
        FBalloonsWaiting.pop_front();
    }
    if (calls == 0)
        return;
    if (calls > 1)
        text += QStringLiteral("\na %1 dalších").arg(calls - 1);
    ShowCallBalloon(title, text, told);
}

bool TForm1::HandleCall(const QString& record, const QDateTime& when, TCallNews news) {
    return HandleCall(SplitCallRecord(record), when, news);
}

void TForm1::TakeLastCall(const CallRecord& r) {
    last_kdo = r.kdo;
    last_kam = r.kam;
    last_odkaz = r.odkaz;
    last_typ = r.typ;
}

bool TForm1::HasNewRecordPage(const CallRecord& r) {
    return !r.odkaz.isEmpty() && (r.typ == u"2" || r.typ == u"3");
}

void TForm1::TakeNewRecordPage(const CallRecord& r) {
    if (!HasNewRecordPage(r))
        return;
    if (r.typ == u"2") {
        last_new = FDeployment.Webmail;
        return;
    }
    const qsizetype cut = r.odkaz.indexOf(QStringLiteral("&record="));
    last_new = cut < 0 ? QString() : r.odkaz.left(cut);
    last_new.replace(QStringLiteral("DetailView"), QStringLiteral("EditView"));
    FDesktop.SetEnabled(TControl::Novakarta1, true);
}

bool TForm1::HandleCall(const CallRecord& r, const QDateTime& when, TCallNews news) {
    if (r.kod != u"1")
        return false;

    // A second call within the same second gets a key of its own rather than overwriting the
    // first call's lines; its "_cas" stays the plain time stamp.
    const qsizetype before = history_list.Count();
    const QString t = history_list.AddCall(when, QLocale::system(), r.kdo, r.nazev, r.odkaz);
    if (news != TCallNews::Burst) {
        TakeLastCall(r);
        TakeNewRecordPage(r);
    }

    // The caller up to a "~" in it is the balloon's title, the rest and the name its text.
    const QStringView name = Trimmed(r.nazev);
    if (!r.kdo.contains(u'~')) {
        FNewestTitle = r.kdo;
        FNewestText = name.size() == r.nazev.size() ? r.nazev : name.toString();
    } else {
        const QString s = r.kdo + u'~' + name.toString();
        const qsizetype tilde = s.indexOf(u'~');
        FNewestTitle = s.left(tilde);
        FNewestText = s.mid(tilde + 1);
    }
    if (FNewestText.isEmpty())
        FNewestText = QStringLiteral("Neznámý volající");
    if (news != TCallNews::Burst)
        FToldCalls.clear();
    FToldCalls.push_back({t, FNewestTitle, FNewestText});
    if (news == TCallNews::Burst)
        return true;

    if (news == TCallNews::Late && !FQuiet) {
        // Told with the others a moment later, once on the disk (LateCalls waits for that):
        // the calls kept while the user was offline do not wait for the disk one by one.
        FFiles.AppendHistoryLater(history_list, before, history_encoding);
        if (FHistoryModel)
            FHistoryModel->Refresh();
        LateCalls.Add(FNewestTitle, FNewestText, when);
        Unseen.Told(FToldCalls, kBalloonTimeout + 1000);
        return true;
    }

    // On the disk before the balloon shows: nothing the user saw is lost to a crash.
    FFiles.AppendHistory(history_list, before, history_encoding);
    if (FHistoryModel)
        FHistoryModel->Refresh();
    // The bursts before this call are on the disk with it (appends are done in order): their
    // balloon goes first, so that this call's is the one left showing.
    ShowBalloonsOnDisk(kEverything);
    ShowCallBalloon(FNewestTitle, FNewestText, FToldCalls);
    return true;
}

void TForm1::ShowCallBalloon(const QString& title, const QString& text,
                             const std::vector<TToldCall>& told) {
    if (FQuiet) {
        Unseen.Missed(told);
        return;
    }
    LateCalls.Forget();
    FDesktop.SetBalloonTitle(title);
    FDesktop.SetBalloonTimeout(kBalloonTimeout);
    FDesktop.SetBalloonHint(text);
    FDesktop.ShowBalloonHint();
    if (FCallSound)
        FDesktop.PlayCallSound();
    Unseen.Told(told, kBalloonTimeout);
}

void TForm1::Nerusit1Click() {
    FQuiet = FDesktop.Checked(TControl::Nerusit1);
    ShowAlertSwitches();
    SaveAlertSwitches();
}

void TForm1::Zvuk1Click() {
    FCallSound = FDesktop.Checked(TControl::Zvuk1);
    SaveAlertSwitches();
}

void TForm1::ShowAlertSwitches() {
    FDesktop.SetChecked(TControl::Nerusit1, FQuiet);
    FDesktop.SetChecked(TControl::Zvuk1, FCallSound);
    FDesktop.SetTrayQuiet(FQuiet);
}

void TForm1::SaveAlertSwitches() {
    // At once: a switch the user set must not depend on a clean exit.
    const TSaveResult saved = FFiles.SaveSettings(CurrentSettings());
    if (!saved.Saved())
        FDesktop.MessageBox(SaveMessage(saved, QStringLiteral("Nastavení")));
}

void TForm1::JabberClient1Message(QObject*, const QString& XMLMessage) {
    if (!IsFromExchange(XMLMessage))
        return;
    const TMessageCall call = ReadMessageCall(XMLMessage);
    // Delivered again (resent after a resumed stream, replayed from offline storage).
    if (FSeen.WasSeen(call))
        return;
    // A call stored while the user was offline happened when the exchange sent it. A call of
    // now is handled as the listener's are: the window does not wait for the disk, and its
    // balloon shows once the call is there.
    if (call.Stamp.isValid())
        HandleCall(call.Record, call.Stamp.toLocalTime(), TCallNews::Late);
    else
        QueueRecord(SplitCallRecord(call.Record));
    FSeen.Remember(call);
}

bool TForm1::IsFromExchange(const QString& XMLMessage) const {
    return FDeployment.Exchange.isEmpty() || IsFromAddress(XMLMessage, FDeployment.Exchange);
}

void TForm1::NavigateToLink(const QString& link) {
    const QString scheme = QUrl(link).scheme();
    if (scheme.compare(u"http", Qt::CaseInsensitive) == 0 ||
        scheme.compare(u"https", Qt::CaseInsensitive) == 0)
        FDesktop.Navigate(link);
    else
        FDesktop.Navigate(QStringLiteral("about:blank"));
}

void TForm1::TrayIcon1Click() {
    // The page the user has open stays: it may hold unsaved edits.
    Zobrazit1Click();
    Unseen.Clear();
}

void TForm1::Poslednihovor1Click() {
    NavigateToLink(last_odkaz);
    Zobrazit1Click();
}

void TForm1::BringWindowForward() {
    FDesktop.SetWindowStateNormal();
    FDesktop.BringToFront();
    FDesktop.BringWindowToTop();
}

void TForm1::TrayIcon1BalloonClick() {
    Unseen.BalloonClicked();
    if (!LateCalls.SummaryShown()) {
        Poslednihovor1Click();
        return;
    }
    Zobrazit1Click();
    Historiehovor1Click();
}

void TForm1::TrayIcon1DblClick() {
    // Its first click has shown the window already: it never hides it again.
    Zobrazit1Click();
}

void TForm1::Novakarta1Click() {
    NavigateToLink(last_new);
}

void TForm1::Historiehovor1Click() {
    if (FHistoryModel)
        FHistoryModel->Refresh();
    else
        FHistoryModel = std::make_unique<TCallHistoryModel>(history_list);
    FMarksShown = Unseen.TakeMarks();
    FHistoryModel->SetUnseen(FMarksShown);
    FDesktop.ShowHistory(*FHistoryModel);
}

void TForm1::HistoryOpen(int row) {
    if (!FHistoryModel)
        return;
    NavigateToLink(FHistoryModel->Link(row));
    if (!FDesktop.Visible())
        FDesktop.SetVisible(true);
    BringWindowForward();
}
