// The idle footprint of the real program: the proportional set size (PSS) of its whole
// process tree, read from /proc/<pid>/smaps_rollup once a second for 60 s, on a private
// Xvfb with a system tray (trayer). Started hidden in the tray as at login (--tray) and
// started shown (the web view and the web engine's helper processes running), beside the
// anchor: a Qt Widgets program with a tray icon and a hidden widget, the least a tray
// program of this toolkit costs. Goal: hidden, at most 80 MiB in one process.
//
// PSS splits a shared page among the processes that map it, so it moves with whatever else
// on the machine maps the same libraries (other Qt programs, other tests); RSS beside it
// counts every page the tree maps, shared or not: an upper bound that holds still.
#include "BenchRatios.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSamples = 60; // one a second

// Looks again every 200 ms until done() or ms have passed.
bool Poll(const std::function<bool()>& done, int ms = 90000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(200);
    }
    return true;
}

double Median(std::vector<double> samples) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// A private X display with a system tray, for the whole run.
class TDisplay {
public:
    TDisplay() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return;
        FXvfb.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                     QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        for (int i = 0; i < 100 && FName.isEmpty(); ++i) {
            FXvfb.waitForReadyRead(100);
            const QByteArray out = FXvfb.readAllStandardOutput().trimmed();
            if (!out.isEmpty())
                FName = QStringLiteral(":") + QString::fromLatin1(out);
        }
        if (FName.isEmpty())
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), FName);
        FTrayer.setProcessEnvironment(env);
        FTrayer.start(QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                       QStringLiteral("right"), QStringLiteral("--widthtype"),
                       QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                       QStringLiteral("--height"), QStringLiteral("24")});
        if (!Poll([&] {
                return !Search({QStringLiteral("--class"), QStringLiteral("trayer")}).isEmpty();
            }))
            FName.clear();
    }
    ~TDisplay() {
        for (QProcess* p : {&FTrayer, &FXvfb})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
    }
    TDisplay(const TDisplay&) = delete;
    TDisplay& operator=(const TDisplay&) = delete;

    // Empty when the display or its tray could not be had.
    const QString& Name() const { return FName; }

    // Ids of the visible windows that match.
    QStringList Search(const QStringList& what) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), FName);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"),
                QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + what);
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    // The width of a window, 0 when unknown.
    int Width(const QString& window) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), FName);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
        p.waitForFinished(30000);
        const QString geometry = QString::fromUtf8(p.readAllStandardOutput());
        const qsizetype at = geometry.indexOf(QStringLiteral("Geometry: "));
        return at < 0 ? 0 : geometry.mid(at + 10).section(u'x', 0, 0).toInt();
    }

private:
    QProcess FXvfb;
    QProcess FTrayer;
    QString FName;
};

TDisplay& Display() {
    static TDisplay display;
    return display;
}

// The process and every process it started, further down too: pid to name.
QHash<qint64, QString> Tree(qint64 root) {
    QHash<qint64, qint64> parents;
    QHash<qint64, QString> names;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …"; the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        names[pid] = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        parents[pid] = line.mid(close + 2).split(' ').value(1).toLongLong();
    }
    QHash<qint64, QString> tree;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        qint64 up = it.key();
        for (int depth = 0; depth < 64 && up > 1; ++depth) {
            if (up == root) {
                tree.insert(it.key(), it.value());
                break;
            }
            up = parents.value(up);
        }
    }
    return tree;
}

struct TMemory {
    double Pss = 0; // MiB
    double Rss = 0; // MiB
};

// Of one process; nothing when it has ended.
TMemory Memory(qint64 pid) {
    TMemory memory;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        const double mib =
            line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024;
        if (line.startsWith("Pss:"))
            memory.Pss = mib;
        else if (line.startsWith("Rss:"))
            memory.Rss = mib;
    }
    return memory;
}

quint16 FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

enum class TStart { Anchor, Hidden, Shown };

// Starts the program, waits until it is idle as it would be on a desktop, then samples
// its tree once a second.
void Idle(benchmark::State& state, TStart start) {
    const TDisplay& display = Display();
    if (display.Name().isEmpty()) {
        state.SkipWithError("Xvfb, trayer and xdotool are installed by scripts/setup");
        return;
    }
    for (auto _ : state) {
        // The program's own folder, runtime and settings folders, and no session bus.
        QTemporaryDir folder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.Name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("run/none")));
        QDir(folder.path())
            .mkdir(QStringLiteral("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QString exe = QStringLiteral(ANCHOR_EXE);
        QStringList arguments;
        if (start != TStart::Anchor) {
            exe = folder.filePath(QStringLiteral("velora"));
            QFile::copy(QStringLiteral(VELORA_EXE), exe);
            // The help page on a closed local port: nothing leaves the machine.
            QFile ini(folder.filePath(QStringLiteral("data.ini")));
            ini.open(QIODevice::WriteOnly);
            ini.write(QStringLiteral("[pripojeni]\r\nport=%1\r\njmeno=420111@velora.example\r\n"
                                     "web=127.0.0.1:%2\r\n")
                          .arg(FreePort())
                          .arg(FreePort())
                          .toUtf8());
            ini.close();
            if (start == TStart::Hidden)
                arguments << QStringLiteral("--tray");
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(folder.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(exe, arguments);
        const qint64 pid = program.waitForStarted(10000) ? program.processId() : 0;
        const QString byPid = QString::number(pid);

        // Its tray icon is the last thing it makes; shown, also its window and browser.
        const bool ready =
            pid != 0 && Poll([&] {
                const QStringList windows = display.Search({QStringLiteral("--pid"), byPid});
                if (windows.isEmpty())
                    return false;
                if (start != TStart::Shown)
                    return true;
                const bool wide =
                    std::any_of(windows.begin(), windows.end(),
                                [&](const QString& w) { return display.Width(w) >= 300; });
                const QStringList names = Tree(pid).values();
                return wide && names.contains(QStringLiteral("QtWebEngineProc"));
            });
        if (!ready) {
            program.kill();
            program.waitForFinished(5000);
            state.SkipWithError("the program did not come up");
            return;
        }

        std::vector<double> total;
        std::vector<double> own;
        std::vector<double> resident;
        int processes = 0;
        for (int i = 0; i < kSamples && program.state() == QProcess::Running; ++i) {
            QThread::sleep(1);
            const QHash<qint64, QString> tree = Tree(pid);
            TMemory sum;
            for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
                const TMemory one = Memory(it.key());
                sum.Pss += one.Pss;
                sum.Rss += one.Rss;
            }
            total.push_back(sum.Pss);
            resident.push_back(sum.Rss);
            own.push_back(Memory(pid).Pss);
            processes = std::max(processes, static_cast<int>(tree.size()));
        }
        program.terminate();
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished(5000);
        }
        if (static_cast<int>(total.size()) < kSamples) {
            state.SkipWithError("the program ended while idle");
            return;
        }
        state.counters["pss_mib"] = Median(total);
        state.counters["pss_max_mib"] = *std::max_element(total.begin(), total.end());
        state.counters["main_pss_mib"] = Median(own);
        state.counters["rss_mib"] = Median(resident);
        state.counters["processes"] = processes;
    }
}

void Anchor(benchmark::State& state) {
    Idle(state, TStart::Anchor);
}
void Hidden(benchmark::State& state) {
    Idle(state, TStart::Hidden);
}
void Shown(benchmark::State& state) {
    Idle(state, TStart::Shown);
}

// The goal, as counters, so that the ratios are printed with the figures.
void Goals(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
    state.counters["pss_mib"] = 80;
    state.counters["processes"] = 1;
}

} // namespace

BENCHMARK(Anchor)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Hidden)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Shown)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Goals)->Iterations(1);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return RunBenchmarksWithRatios(argc, argv, [](TRatioReporter& r) {
        r.Compare("hidden in the tray, PSS MiB of the tree (ref: goal 80)", {"Hidden", "pss_mib"},
                  {"Goals", "pss_mib"});
        r.Compare("hidden in the tray, processes (ref: goal 1)", {"Hidden", "processes"},
                  {"Goals", "processes"});
        r.Compare("hidden in the tray, PSS MiB (ref: the anchor)", {"Hidden", "pss_mib"},
                  {"Anchor", "pss_mib"});
        r.Compare("hidden in the tray, RSS MiB (ref: the anchor)", {"Hidden", "rss_mib"},
                  {"Anchor", "rss_mib"});
        r.Compare("shown, PSS MiB (ref: the anchor)", {"Shown", "pss_mib"}, {"Anchor", "pss_mib"});
        r.Compare("shown, PSS MiB (ref: hidden in the tray)", {"Shown", "pss_mib"},
                  {"Hidden", "pss_mib"});
    });
}
