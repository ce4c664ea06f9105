// The record handler's cost as the history grows (it is never pruned): the
// same record handled with 0, 10,000 and 1,000,000 lines already in the history.
#include "BenchRatios.h"
#include "CallHistory.h"
#include "RecordingDesktop.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QStringList History(int lines) {
    QStringList history;
    history.reserve(lines);
    for (int i = 0; i < lines; ++i)
        history << QStringLiteral("%1.1.26 8:%2:%3_kdo=420777%4")
                       .arg(1 + i / 4 / 3600 % 28)
                       .arg(i / 4 / 60 % 60)
                       .arg(i / 4 % 60)
                       .arg(i % 4);
    return history;
}

void Nacti(benchmark::State& state) {
    QTemporaryDir dir;
    QFile ini(QDir(dir.path()).filePath(QStringLiteral("data.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[pripojeni]\r\nport=0\r\njmeno=1@velora.example\r\n");
    ini.close();
    TRecordingDesktop desktop;
    TForm1 form(desktop, dir.path());
    form.history_list = CallHistory(History(static_cast<int>(state.range(0))));
    // Every record a second later than the one before: four new lines each.
    QDateTime clock(QDate(2026, 12, 10), QTime(9, 0, 0));
    form.Now = [&clock] {
        return clock = clock.addSecs(1);
    };
    const QString record =
        QStringLiteral("420777123456:222:1:3:Účetní oddělení:"
                       "http://crm.example:8080/index.php?action=DetailView&record=15");
    // The history's key index is built at its first look-up, once after the start (the scale
    // bench times that): the records measured are those after the first.
    form.nacti(record);
    for (auto _ : state) {
        form.nacti(record);
        if (desktop.Balloons.size() > 4096) {
            state.PauseTiming();
            desktop.Balloons.clear();
            state.ResumeTiming();
        }
    }
    state.counters["lines_at_end"] = form.history_list.Count();
}

// The calls the server kept while the user was offline, 200 of them as they come in one burst
// after a login: from the first message to the one notification that tells them all.
void LateCallsAtLogin(benchmark::State& state) {
    QTemporaryDir dir;
    QFile ini(QDir(dir.path()).filePath(QStringLiteral("data.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[pripojeni]\r\nport=0\r\njmeno=1@velora.example\r\n");
    ini.close();
    int round = 0;
    for (auto _ : state) {
        TRecordingDesktop desktop;
        TForm1 form(desktop, dir.path());
        QStringList messages;
        for (int i = 0; i < 200; ++i)
            messages << QStringLiteral("<message from='ustredna@velora.example' id='r%1-%2'>"
                                       "<delay xmlns='urn:xmpp:delay' stamp='2026-12-13T05:%3:%4Z'>"
                                       "Offline storage</delay><body>420777%2:2:1:1:Volající "
                                       "%2:</body></message>")
                            .arg(round)
                            .arg(i)
                            .arg(i / 60, 2, 10, QChar(u'0'))
                            .arg(i % 60, 2, 10, QChar(u'0'));
        ++round;
        QElapsedTimer clock;
        clock.start();
        for (const QString& message : messages)
            form.JabberClient1Message(nullptr, message);
        const double recorded = clock.nsecsElapsed() / 1e9;
        while (desktop.Balloons.empty() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        state.counters["recorded_ms"] = recorded * 1000;
        state.counters["summaries"] = double(desktop.Balloons.size());
    }
}

} // namespace

BENCHMARK(LateCallsAtLogin)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Nacti)->Arg(0)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return RunBenchmarksWithRatios(argc, argv, [](TRatioReporter& r) {
        r.Compare("one record, 10,000 lines of history, s (ref: empty history)",
                  {"Nacti/10000", ""}, {"Nacti/0", ""});
        r.Compare("one record, 1,000,000 lines of history, s (ref: empty history)",
                  {"Nacti/1000000", ""}, {"Nacti/0", ""});
    });
}
