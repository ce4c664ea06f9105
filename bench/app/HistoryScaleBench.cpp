// The history at 0, 100,000 and 1,000,000 calls (four lines each, about 200 bytes a call):
// start-up (historie.dat read into the history), its key index built at the first look-up, the
// memory that costs against the file's size, the history window's model built, one search
// keystroke and the whole file written again. References in the same run: `wc -l` over the same
// file for the start, a plain write of its bytes with fsync for the write, and the goals of 300 ms
// for the model and 100 ms for a keystroke. At 100,000 calls the list reader (every line a QString,
// as the program read the file before) stands beside the compact one.
#include "BenchRatios.h"
#include "CallHistory.h"
#include "CallHistoryModel.h"
#include "TextFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

// historie.dat of `calls` calls, written once per run: Czech time stamps one second apart,
// numbers in their usual forms, names with diacritics and CRM links.
QString HistoryFile(int calls) {
    static std::map<int, QString> made;
    if (const auto found = made.find(calls); found != made.end())
        return found->second;
    const QString path =
        QDir(Folder().path()).filePath(QStringLiteral("historie-%1.dat").arg(calls));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const char* names[] = {"Účetní oddělení",
                           "Jana Nováková",
                           "Petr Dvořák",
                           "Žaneta Černá",
                           "Recepce",
                           "Dávka volající č. 5",
                           ""};
    QByteArray piece;
    for (int i = 0; i < calls; ++i) {
        const int day = i / 86400;
        const QByteArray t =
            QByteArray::number(1 + day % 28) + '.' + QByteArray::number(1 + day / 28 % 12) + '.' +
            QByteArray::number(2020 + day / 336) + ' ' + QByteArray::number(i / 3600 % 24) + ':' +
            QByteArray::number(i / 60 % 60).rightJustified(2, '0') + ':' +
            QByteArray::number(i % 60).rightJustified(2, '0');
        const QByteArray number = QByteArray::number(100000000 + i * 7919 % 900000000);
        piece += t + "_kdo=" +
                 (i % 3 == 0   ? "+420 " + number
                  : i % 3 == 1 ? "00420" + number
                               : number) +
                 "\r\n" + t + "_nazev=" + names[i % 7] + "\r\n" + t +
                 "_odkaz=http://crm.example/index.php?module=Contacts&action=DetailView&record=" +
                 QByteArray::number(i) + "\r\n" + t + "_cas=" + t + "\r\n";
        if (piece.size() > (1 << 20)) {
            file.write(piece);
            piece.clear();
        }
    }
    file.write(piece);
    file.close();
    made[calls] = path;
    return path;
}

double FileBytes(int calls) {
    return static_cast<double>(QFileInfo(HistoryFile(calls)).size());
}

long ResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLong() * ::sysconf(_SC_PAGESIZE);
}

void Report(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    state.counters["calls"] = calls;
    state.counters["file_MB"] = FileBytes(calls) / 1e6;
}

void WcL(benchmark::State& state) {
    const QString path = HistoryFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QProcess wc;
        wc.start(QStringLiteral("wc"), {QStringLiteral("-l"), path});
        wc.waitForFinished(-1);
        benchmark::DoNotOptimize(wc.readAllStandardOutput());
    }
    Report(state);
}

// Read, as the program starts; the memory grown by it and what the history holds, each against
// the file's size, once its key index is built too (at the first look-up, see FirstLookUp).
void Start(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    const QString path = HistoryFile(calls);
    double grown = 0;
    double held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const long before = ResidentBytes();
        state.ResumeTiming();
        auto history = std::make_unique<CallHistory>(ReadTextLines(path).Lines);
        state.PauseTiming();
        benchmark::DoNotOptimize(history->HasKey(QStringLiteral("1.1.2020 0:00:00_kdo")));
        malloc_trim(0);
        grown = static_cast<double>(ResidentBytes() - before);
        held = static_cast<double>(history->HeldBytes());
        history.reset();
        state.ResumeTiming();
    }
    Report(state);
    state.counters["rss_to_file"] = calls ? grown / FileBytes(calls) : 0;
    state.counters["held_to_file"] = calls ? held / FileBytes(calls) : 0;
}

// The first look-up in a history just read, as the first call after the start makes it: the
// key index is built then.
void FirstLookUp(benchmark::State& state) {
    const QString path = HistoryFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto history = std::make_unique<CallHistory>(ReadTextLines(path).Lines);
        state.ResumeTiming();
        benchmark::DoNotOptimize(history->HasKey(QStringLiteral("1.1.2020 0:00:00_kdo")));
        state.PauseTiming();
        history.reset();
        state.ResumeTiming();
    }
    Report(state);
}

void ReadOnly(benchmark::State& state) {
    const QString path = HistoryFile(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadTextLines(path));
    Report(state);
}

// The list reader and the history made of its lines, as the program started before.
void StartFromList(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    const QString path = HistoryFile(calls);
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const long before = ResidentBytes();
        state.ResumeTiming();
        QStringList lines = ReadTextFile(path).Lines;
        state.PauseTiming();
        grown = static_cast<double>(ResidentBytes() - before);
        state.ResumeTiming();
        benchmark::DoNotOptimize(CallHistory(lines));
    }
    Report(state);
    state.counters["rss_to_file"] = calls ? grown / FileBytes(calls) : 0;
}

// The history of `calls` calls, one size held at a time.
const CallHistory& History(int calls) {
    static int held = -1;
    static std::unique_ptr<CallHistory> history;
    if (held != calls) {
        history.reset();
        history = std::make_unique<CallHistory>(ReadTextLines(HistoryFile(calls)).Lines);
        held = calls;
    }
    return *history;
}

void ModelBuild(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    const CallHistory& history = History(calls);
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const long before = ResidentBytes();
        state.ResumeTiming();
        auto model = std::make_unique<TCallHistoryModel>(history);
        state.PauseTiming();
        grown = static_cast<double>(ResidentBytes() - before);
        model.reset();
        state.ResumeTiming();
    }
    Report(state);
    state.counters["model_rss_to_file"] = calls ? grown / FileBytes(calls) : 0;
}

// One keystroke: the search text one letter longer or shorter, in turn; words, then a number.
void Keystroke(benchmark::State& state, const QString& shorter, const QString& longer) {
    TCallHistoryModel model(History(static_cast<int>(state.range(0))));
    int step = 0;
    for (auto _ : state)
        model.SetFilter(step++ % 2 ? longer : shorter);
    Report(state);
    state.counters["shown"] = model.rowCount();
}

void KeystrokeWords(benchmark::State& state) {
    Keystroke(state, QStringLiteral("davka"), QStringLiteral("davka 5"));
}

void KeystrokeNumber(benchmark::State& state) {
    Keystroke(state, QStringLiteral("+420 1234"), QStringLiteral("+420 12345"));
}

void WriteWhole(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    const CallHistory& history = History(calls);
    const QString target = QDir(Folder().path()).filePath(QStringLiteral("zapis.dat"));
    for (auto _ : state)
        WriteTextFile(target, history.Lines(), TTextEncoding::Locale);
    Report(state);
}

// The file's bytes written in one piece and synced, as the save through a temporary file is.
void PlainWriteSynced(benchmark::State& state) {
    QFile source(HistoryFile(static_cast<int>(state.range(0))));
    source.open(QIODevice::ReadOnly);
    const QByteArray bytes = source.readAll();
    const QString target = QDir(Folder().path()).filePath(QStringLiteral("plain.dat"));
    for (auto _ : state) {
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.flush();
        ::fsync(file.handle());
    }
    Report(state);
}

void Goals(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
    state.counters["model_s"] = 0.3;
    state.counters["keystroke_s"] = 0.1;
}

#define SIZES Arg(0)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)

BENCHMARK(WcL)->SIZES->Iterations(5);
BENCHMARK(ReadOnly)->SIZES->Iterations(3);
BENCHMARK(Start)->SIZES->Iterations(3);
BENCHMARK(FirstLookUp)->SIZES->Iterations(3);
BENCHMARK(StartFromList)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ModelBuild)->SIZES->Iterations(3);
BENCHMARK(KeystrokeWords)->SIZES->Iterations(10);
BENCHMARK(KeystrokeNumber)->SIZES->Iterations(10);
BENCHMARK(WriteWhole)->SIZES->Iterations(3);
BENCHMARK(PlainWriteSynced)->SIZES->Iterations(3);
BENCHMARK(Goals)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return RunBenchmarksWithRatios(argc, argv, [](TRatioReporter& r) {
        for (const char* calls : {"100000", "1000000"}) {
            const std::string n = calls;
            r.Compare("read, s, " + n + " calls (ref: wc -l)", {"ReadOnly/" + n, ""},
                      {"WcL/" + n, ""});
            r.Compare("start: read into the history, s, " + n + " calls (ref: wc -l)",
                      {"Start/" + n, ""}, {"WcL/" + n, ""});
            r.Compare("first look-up: key index built, s, " + n + " calls (ref: wc -l)",
                      {"FirstLookUp/" + n, ""}, {"WcL/" + n, ""});
            r.Compare("model built, s, " + n + " calls (ref: 300 ms)", {"ModelBuild/" + n, ""},
                      {"Goals", "model_s"});
            r.Compare("keystroke, words, s, " + n + " calls (ref: 100 ms)",
                      {"KeystrokeWords/" + n, ""}, {"Goals", "keystroke_s"});
            r.Compare("keystroke, number, s, " + n + " calls (ref: 100 ms)",
                      {"KeystrokeNumber/" + n, ""}, {"Goals", "keystroke_s"});
            r.Compare("whole write, s, " + n + " calls (ref: plain write + fsync)",
                      {"WriteWhole/" + n, ""}, {"PlainWriteSynced/" + n, ""});
        }
        r.Compare("start from the list, s, 100000 calls (ref: wc -l)", {"StartFromList/100000", ""},
                  {"WcL/100000", ""});
    });
}
