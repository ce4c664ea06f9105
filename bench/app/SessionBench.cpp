// How quickly the session comes back: a real ejabberd of the bench's own is killed
// and started again ten times under a logged-in window with the default backoff; the
// figure is the time from the server taking connections again to the window showing
// "online", next to the backoff step that was being waited out (the goal is at most
// that step plus one second). How quickly calls sent into a dead link are shown once
// the stream is resumed. Also the idle cost of a logged-in window's process.
#include "DyingLinkRelay.h"
#include "Jabber.h"
#include "PrivateEjabberd.h"
#include "RecordingDesktop.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Runs the event loop until Condition holds, at most Ms. It sleeps between looks: a
// spinning bench would take the core the server and the client need.
bool Wait(const std::function<bool()>& Condition, int Ms) {
    if (Condition())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (Condition())
            loop.quit();
    });
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    look.start(10);
    loop.exec();
    return Condition();
}

double Median(std::vector<double> Samples) {
    std::sort(Samples.begin(), Samples.end());
    return Samples.empty() ? 0 : Samples[Samples.size() / 2];
}

// Median, least and most of the samples, in ms, as counters "<name>_median_ms" and so on.
void Spread(benchmark::State& State, const std::string& Name, const std::vector<double>& Samples) {
    if (Samples.empty())
        return;
    const auto [least, most] = std::minmax_element(Samples.begin(), Samples.end());
    State.counters[Name + "_median_ms"] = Median(Samples);
    State.counters[Name + "_min_ms"] = *least;
    State.counters[Name + "_max_ms"] = *most;
}

double Millis(TClock::duration Span) {
    return std::chrono::duration<double, std::milli>(Span).count();
}

// A recording desktop that also notes when each balloon was shown.
class TTimedDesktop : public TRecordingDesktop {
public:
    std::vector<TClock::time_point> BalloonTimes;

    void ShowBalloonHint() override {
        TRecordingDesktop::ShowBalloonHint();
        BalloonTimes.push_back(TClock::now());
    }
};

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct TLoggedIn {
    TTimedDesktop Desktop;
    QTemporaryDir Dir;
    std::unique_ptr<TForm1> Form;

    bool Online() const { return Desktop.Status[0] == QStringLiteral("online"); }
};

// A window logged in to account 1 of the server, through Port when it is given; with TLS
// when the server has a CA.
std::unique_ptr<TLoggedIn> LogIn(const TPrivateEjabberd& Server, quint16 Port = 0) {
    auto session = std::make_unique<TLoggedIn>();
    QFile ini(QDir(session->Dir.path()).filePath(QStringLiteral("data.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[pripojeni]\r\nport=0\r\njmeno=%1\r\nserver=127.0.0.1\r\n"
                             "domena=%2\r\nserverport=%3\r\n")
                  .arg(Server.Jid(1), Server.Domain())
                  .arg(Port ? Port : Server.Port())
                  .toUtf8());
    if (!Server.CaFile().isEmpty())
        ini.write(("sifrovani=vyzadovat\r\nca=" + Server.CaFile() + "\r\n").toUtf8());
    ini.close();
    session->Form = std::make_unique<TForm1>(session->Desktop, session->Dir.path());
    session->Form->Timer1Timer(); // the update check's tick
    session->Desktop.Captions[TControl::Edit1] = Server.Password(1);
    session->Desktop.OnClick(TControl::Button1);
    session->Form->Timer1Timer();
    Wait([&] { return session->Online(); }, 60000);
    return session;
}

TPrivateEjabberd& Server() {
    static TPrivateEjabberd server;
    static const bool started = server.Start();
    (void)started;
    return server;
}

void BM_BackOnlineAfterRestart(benchmark::State& State) {
    TPrivateEjabberd& server = Server();
    std::vector<double> back;
    std::vector<double> steps;
    for (auto _ : State) {
        auto session = LogIn(server);
        if (!session->Online()) {
            State.SkipWithError("no login");
            return;
        }
        // Each restart starts from a fresh backoff, as after a session that stood for
        // a minute; a shorter stand keeps the bench short.
        session->Form->Session.Policy().SetStableAfter(std::chrono::seconds(3));
        for (int i = 0; i < 10; ++i) {
            Wait([] { return false; }, 3500);
            server.Kill();
            Wait([&] { return !session->Online(); }, 60000);
            if (!server.Restart()) {
                State.SkipWithError("the server did not come back");
                return;
            }
            QElapsedTimer clock;
            clock.start();
            // The wait under way when the server came back is the step before the next.
            const auto step = session->Form->Session.Policy().Step();
            if (!Wait([&] { return session->Online(); }, 120000)) {
                State.SkipWithError("not back online");
                return;
            }
            back.push_back(clock.elapsed() / 1000.0);
            steps.push_back(std::max(1.0, step.count() / 2000.0));
        }
    }
    State.counters["back_online_median_s"] = Median(back);
    State.counters["step_median_s"] = Median(steps);
    State.counters["back_online_max_s"] = *std::max_element(back.begin(), back.end());
}
BENCHMARK(BM_BackOnlineAfterRestart)->Iterations(1)->Unit(benchmark::kSecond);

// The server as Debian ships it: TLS, SCRAM, stream management with resumption.
TPrivateEjabberd& ManagedServer() {
    static TPrivateEjabberd server;
    static const bool started = server.Start(QStringLiteral("tls"));
    (void)started;
    return server;
}

// The exchange: account 2, logged in straight to the server.
std::unique_ptr<TJabberClient> Exchange(const TPrivateEjabberd& Server) {
    auto exchange = std::make_unique<TJabberClient>();
    exchange->SetJabberServer(QStringLiteral("127.0.0.1"));
    exchange->SetJabberPort(Server.Port());
    exchange->SetJID(Server.Jid(2));
    exchange->SetPassword(Server.Password(2));
    exchange->SetResources(QStringLiteral("ustredna"));
    exchange->SetCaFile(Server.CaFile());
    exchange->SetEncryption(TEncryption::Required);
    exchange->Connect(1);
    Wait([&] { return exchange->JabberOnline(); }, 60000);
    return exchange;
}

// Calls sent into a dead link, shown once the window's stream is resumed. Ten times: the
// relay between window and server swallows everything, the exchange sends three calls,
// the relay cuts the window's side (the server's stays open, as a link that died without
// a word leaves it); the session keeper logs in again through the relay, the client
// resumes the stream, and the server resends the three calls. The figure runs from the
// relay taking that new connection to the third call recorded in the history; the balloon
// comes after it (late calls are gathered for 300 ms into one). Beside it, the wait from
// the lost link to the new connection: the session keeper's first backoff step, 0.1 to
// 1 s at random.
void BM_ResumedCallsShown(benchmark::State& State) {
    TPrivateEjabberd& server = ManagedServer();
    if (server.CaFile().isEmpty()) {
        State.SkipWithError("the server did not start");
        return;
    }
    constexpr int kCalls = 3;
    std::vector<double> recorded, told, backoff, noticed;
    for (auto _ : State) {
        // What the window's handlers note; made first, so that they outlive the window.
        qsizetype target = 0;
        TClock::time_point lost, shown;
        int resumes = 0;
        TDyingLinkRelay relay(server.Port());
        auto session = LogIn(server, relay.Port());
        TForm1& form = *session->Form;
        TJabberClient& client = *form.JabberClient1;
        if (!Wait([&] { return session->Online() && client.StreamManaged(); }, 30000)) {
            State.SkipWithError("no managed login");
            return;
        }
        auto exchange = Exchange(server);
        if (!exchange->JabberOnline()) {
            State.SkipWithError("the exchange did not log in");
            return;
        }
        // Every loss meets a session that stood a while, so every wait is the first step.
        form.Session.Policy().SetStableAfter(std::chrono::milliseconds(0));

        const auto disconnected = client.OnDisconnect;
        client.OnDisconnect = [&, disconnected](TJabberClient* Sender) {
            lost = TClock::now();
            disconnected(Sender);
        };
        // A fresh login would bring the calls too, from offline storage: only resumes count.
        client.OnSendData = [&](TJabberClient*, const QString& Text) {
            resumes += Text.contains(QStringLiteral("<resume ")) ? 1 : 0;
        };
        const auto message = client.OnMessage;
        client.OnMessage = [&, message](TJabberClient* Sender, const QString& Text) {
            message(Sender, Text);
            if (shown == TClock::time_point() && form.history_list.Count() >= target)
                shown = TClock::now();
        };

        for (int run = 1; run <= 10; ++run) {
            target = form.history_list.Count() + 4 * kCalls; // four lines a call
            lost = shown = {};
            const size_t balloons = session->Desktop.BalloonTimes.size();
            const int accepted = relay.Accepted();
            if (!relay.BlackHole()) {
                State.SkipWithError("the relay did not black-hole");
                return;
            }
            const uint64_t swallowed = relay.Swallowed();
            // Ids of their own: the client's time-based ids may repeat within a millisecond,
            // and a repeated id is taken for a call resent.
            for (int call = 1; call <= kCalls; ++call)
                exchange->SendStr(
                    QStringLiteral("<message to='%1' type='chat' id='resume-%2-%3'><body>"
                                   "7770%2%3:420111111111:1:1:Volajici %3:"
                                   "https://crm.velora.example/?id=%2%3</body></message>")
                        .arg(server.Jid(1))
                        .arg(run)
                        .arg(call));
            // Each call takes well over 150 bytes on the wire.
            if (!Wait([&] { return relay.Swallowed() >= swallowed + kCalls * 150; }, 20000)) {
                State.SkipWithError("the calls did not reach the dead link");
                return;
            }
            const TClock::time_point cut = TClock::now();
            relay.CutClients();
            if (!Wait(
                    [&] {
                        return shown != TClock::time_point() &&
                               session->Desktop.BalloonTimes.size() > balloons &&
                               client.StreamManaged();
                    },
                    60000)) {
                State.SkipWithError("the resent calls were not shown");
                return;
            }
            if (relay.Accepted() != accepted + 1 || resumes != run ||
                form.history_list.Count() != target) {
                State.SkipWithError("not one resumed connection with each call once");
                return;
            }
            const TClock::time_point taken = relay.LastAccepted();
            recorded.push_back(Millis(shown - taken));
            told.push_back(Millis(session->Desktop.BalloonTimes[balloons] - taken));
            backoff.push_back(Millis(taken - lost));
            noticed.push_back(Millis(lost - cut));
        }
        client.OnDisconnect = disconnected;
        client.OnMessage = message;
        client.OnSendData = nullptr;
        exchange->Disconnect();
    }
    Spread(State, "recorded", recorded);
    Spread(State, "balloon", told);
    Spread(State, "backoff", backoff);
    Spread(State, "cut_noticed", noticed);
}
BENCHMARK(BM_ResumedCallsShown)->Iterations(1)->Unit(benchmark::kSecond);

// The whole process (window logic, XMPP client, socket worker, line listener) while
// logged in and idle for 60 s, in percent of one core.
void BM_IdleOnline(benchmark::State& State) {
    TPrivateEjabberd& server = Server();
    for (auto _ : State) {
        auto session = LogIn(server);
        if (!session->Online()) {
            State.SkipWithError("no login");
            return;
        }
        QTimer ticks; // Timer1's five-second keep-alive, as the program runs it
        QObject::connect(&ticks, &QTimer::timeout, [&] { session->Form->Timer1Timer(); });
        ticks.start(5000);
        const double cpu = ProcessCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        // Sleeps in the event loop as the program does; polling here would measure
        // the bench, not the program.
        QEventLoop idle;
        QTimer::singleShot(60000, &idle, &QEventLoop::quit);
        idle.exec();
        State.counters["idle_cpu_pct"] =
            100.0 * (ProcessCpuSeconds() - cpu) / (clock.elapsed() / 1000.0);
        State.counters["still_online"] = session->Online();
    }
}
BENCHMARK(BM_IdleOnline)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
