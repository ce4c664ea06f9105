// The price of a call on the disk before its balloon: one call handled from its record to
// the balloon, with historie.dat on this machine's disk (appended and flushed with fdatasync)
// against the same path with the file on tmpfs (/dev/shm), where the flush writes nothing to
// a device. Their difference is what the flush adds to each call (goal: under 20 ms).
#include "BenchRatios.h"
#include "RecordingDesktop.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void CallToBalloon(benchmark::State& state, const QString& parent) {
    QTemporaryDir dir(QDir(parent).filePath(QStringLiteral("velora-bench-XXXXXX")));
    if (!dir.isValid()) {
        state.SkipWithError("no folder for the history");
        return;
    }
    QFile ini(QDir(dir.path()).filePath(QStringLiteral("data.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[pripojeni]\r\nport=0\r\njmeno=1@velora.example\r\n");
    ini.close();
    TRecordingDesktop desktop;
    TForm1 form(desktop, dir.path());
    QDateTime clock(QDate(2026, 12, 10), QTime(9, 0, 0));
    form.Now = [&clock] {
        return clock = clock.addSecs(1);
    };
    const QString record =
        QStringLiteral("420777123456:222:1:3:Účetní oddělení:"
                       "http://crm.example:8080/index.php?action=DetailView&record=15");
    for (auto _ : state) {
        form.nacti(record);
        if (desktop.Balloons.empty()) {
            state.SkipWithError("no balloon");
            return;
        }
        state.PauseTiming();
        desktop.Balloons.clear();
        state.ResumeTiming();
    }
}

void OnDisk(benchmark::State& state) {
    // The build folder's file system: the disk the program's data folder would be on.
    CallToBalloon(state, QDir::currentPath());
}

void OnTmpfs(benchmark::State& state) {
    if (!QDir(QStringLiteral("/dev/shm")).exists()) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    CallToBalloon(state, QStringLiteral("/dev/shm"));
}

} // namespace

BENCHMARK(OnDisk)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(OnTmpfs)->Repetitions(5)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return RunBenchmarksWithRatios(argc, argv, [](TRatioReporter& r) {
        r.Compare("call to balloon, historie.dat on disk with fdatasync, s (ref: on tmpfs)",
                  {"OnDisk", ""}, {"OnTmpfs", ""});
    });
}
