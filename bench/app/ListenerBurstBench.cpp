// Call records from another program through the window's own path: its local
// listener and its record handler (the split, a time stamp formatted for each
// record, four history entries and the balloon), measured per record from the
// moment the sender wrote it to the moment its balloon was shown. Beside each
// figure, in the same run: one way of a bare loopback echo (half its round trip)
// for the latency, plain reader threads taking the same lines off loopback
// for the rate (each line cut out as a string of its own, as a thread per
// connection reading lines does; readers that only count the line ends, the least
// any reader does; and readers that hand each line as text to the GUI thread with
// one queued call), and one flush of a line to the disk, which every balloon waits for.
// The GUI thread's CPU time per record is counted beside them.
#include "BenchRatios.h"
#include "RecordingDesktop.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <latch>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Draws nothing; reports the title of each balloon as it is shown.
class TBalloonClock : public TRecordingDesktop {
public:
    std::function<void(const QString& title)> OnBalloon;
    void SetBalloonTitle(const QString& title) override { FTitle = title; }
    void ShowBalloonHint() override {
        if (OnBalloon)
            OnBalloon(FTitle);
    }

private:
    QString FTitle;
};

int ConnectLoopback(quint16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1");
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A listening socket on 127.0.0.1 with an ephemeral port.
int ListenLoopback(quint16& port) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 64) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return server;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The CPU time the calling thread has used, in µs.
double ThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Half the median round trip of one record-sized message over a bare loopback echo, in µs.
double EchoOneWayMicros(int roundTrips) {
    quint16 port = 0;
    const int server = ListenLoopback(port);
    const QByteArray message = "420111222333:420444555666:1:3:Jan:http://crm.example/x\n";
    std::thread echo([server] {
        const int peer = accept(server, nullptr, nullptr);
        const int on = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t received = recv(peer, buffer.data(), buffer.size(), 0);
            if (received <= 0)
                break;
            send(peer, buffer.data(), received, MSG_NOSIGNAL);
        }
        close(peer);
    });
    const int client = ConnectLoopback(port);
    std::vector<double> trips;
    std::array<char, 4096> buffer;
    for (int i = 0; i < roundTrips; ++i) {
        const auto start = Clock::now();
        send(client, message.constData(), message.size(), MSG_NOSIGNAL);
        for (qsizetype got = 0; got < message.size();) {
            const ssize_t received = recv(client, buffer.data(), buffer.size(), 0);
            if (received <= 0)
                throw std::runtime_error("echo broke off");
            got += received;
        }
        trips.push_back(Micros(Clock::now() - start));
    }
    close(client);
    echo.join();
    close(server);
    return Median(trips) / 2;
}

// The lines one connection sends: record i of connection c has the caller "c-i".
std::vector<QByteArray> Lines(int c, int count) {
    std::vector<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(QByteArray::number(c) + '-' + QByteArray::number(i) +
                        ":420444555666:1:3:Jan Nov\xC3\xA1k:http://crm.example/index.php?"
                        "action=DetailView&record=" +
                        QByteArray::number(i) + '\n');
    return lines;
}

// Sends each connection's lines from a thread of its own, one every `gap` (back to back
// when zero), noting the time each one was written.
class TSenders {
public:
    TSenders(const std::vector<int>& fds, int perConnection, std::chrono::microseconds gap)
        : Sent(fds.size(), std::vector<Clock::time_point>(size_t(perConnection))),
          FReady(std::ptrdiff_t(fds.size()) + 1) {
        for (size_t c = 0; c < fds.size(); ++c) {
            FThreads.emplace_back([this, &fds, c, perConnection, gap] {
                pthread_setname_np(pthread_self(), "bench-sender");
                const std::vector<QByteArray> lines = Lines(int(c), perConnection);
                FReady.arrive_and_wait();
                const auto begin = Clock::now();
                for (int i = 0; i < perConnection; ++i) {
                    if (gap.count() > 0)
                        std::this_thread::sleep_until(begin + i * gap);
                    Sent[c][size_t(i)] = Clock::now();
                    send(fds[c], lines[size_t(i)].constData(), lines[size_t(i)].size(),
                         MSG_NOSIGNAL);
                }
            });
        }
    }
    void Go() { FReady.arrive_and_wait(); }
    void Join() {
        for (std::thread& thread : FThreads)
            thread.join();
    }

    std::vector<std::vector<Clock::time_point>> Sent;

private:
    std::latch FReady;
    std::vector<std::thread> FThreads;
};

// How a plain reader thread handles what it received.
enum class TPlainReading {
    HandOver,  // hands each line as text to the GUI thread, one queued call a line
    TakeLines, // cuts out each line as a string of its own and keeps it
    CountEnds, // only counts the line ends: the least any reader does
};

// Records per second that plain reader threads take off loopback, one per connection:
// the same lines, sent the same way.
double PlainReaderRate(int connections, int perConnection, std::chrono::microseconds gap,
                       TPlainReading reading) {
    quint16 port = 0;
    const int server = ListenLoopback(port);
    std::vector<int> fds, peers;
    for (int c = 0; c < connections; ++c) {
        fds.push_back(ConnectLoopback(port));
        peers.push_back(accept(server, nullptr, nullptr));
    }
    std::vector<std::thread> readers;
    std::vector<Clock::time_point> done(static_cast<size_t>(connections));
    // Handed over: the GUI thread counts the lines and notes when the last one came.
    QObject gui;
    QEventLoop loop;
    int handed = 0;
    Clock::time_point handedAll;
    const auto handOver = [&](QString line) {
        QMetaObject::invokeMethod(
            &gui,
            [&, line = std::move(line)] {
                if (++handed == connections * perConnection) {
                    handedAll = Clock::now();
                    loop.quit();
                }
            },
            Qt::QueuedConnection);
    };
    for (int c = 0; c < connections; ++c) {
        readers.emplace_back([&, c] {
            std::array<char, 16384> buffer;
            std::string pending;
            std::vector<std::string> taken;
            for (int lines = 0; lines < perConnection;) {
                const ssize_t received = recv(peers[size_t(c)], buffer.data(), buffer.size(), 0);
                if (received <= 0)
                    break;
                if (reading == TPlainReading::CountEnds) {
                    lines += int(std::count(buffer.begin(), buffer.begin() + received, '\n'));
                    continue;
                }
                pending.append(buffer.data(), size_t(received));
                size_t start = 0;
                for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos;
                     start = lf + 1) {
                    if (reading == TPlainReading::HandOver)
                        handOver(QString::fromUtf8(pending.data() + start, qsizetype(lf - start)));
                    else
                        taken.emplace_back(pending, start, lf - start);
                    ++lines;
                }
                pending.erase(0, start);
            }
            done[size_t(c)] = Clock::now();
        });
    }
    TSenders senders(fds, perConnection, gap);
    const auto start = Clock::now();
    senders.Go();
    if (reading == TPlainReading::HandOver) {
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    senders.Join();
    for (std::thread& reader : readers)
        reader.join();
    const auto end = reading == TPlainReading::HandOver
                         ? handedAll
                         : *std::max_element(done.begin(), done.end());
    for (int fd : fds)
        close(fd);
    for (int fd : peers)
        close(fd);
    close(server);
    return connections * perConnection / std::chrono::duration<double>(end - start).count();
}

// The median time, in µs, of appending a line of a call's size to a file in the folder and
// putting it on the disk (fdatasync), as the program does for each burst.
double FlushMicros(const QString& folder, int times) {
    QFile file(QDir(folder).filePath(QStringLiteral("flush.dat")));
    file.open(QIODevice::WriteOnly | QIODevice::Append);
    const QByteArray line(300, 'x');
    std::vector<double> flushes;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        if (::write(file.handle(), line.constData(), size_t(line.size())) != line.size() ||
            ::fdatasync(file.handle()) != 0)
            throw std::runtime_error("cannot write to the disk");
        flushes.push_back(Micros(Clock::now() - start));
    }
    file.remove();
    return Median(flushes);
}

// Records over state.range(0) connections at once. With a gap of 0 each connection sends its
// records back to back (a burst): 100,000 of them, so that a run lasts long enough for the
// scheduler's luck to even out; otherwise 10,000, one every state.range(1) µs, which shows the
// latency of the hand-over without a queue behind it. With state.range(2) the
// program's folder is in memory (/dev/shm), where putting the history on the disk has nothing
// to wait for: what the handling costs besides that flush.
void BM_ListenerBurst(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const std::chrono::microseconds gap(state.range(1));
    const int Records = gap.count() > 0 ? 10000 : 100000;
    const bool inMemory = state.range(2) != 0;
    const int perConnection = Records / connections;
    const int total = perConnection * connections;
    if (inMemory && !QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        state.SkipWithError("no /dev/shm");
        return;
    }

    double echoOneWay = 0, median = 0, p99 = 0, rate = 0, plainRate = 0, countingRate = 0,
           handOverRate = 0, flush = 0, guiCpu = 0;
    int lost = 0, outOfOrder = 0;
    for (auto _ : state) {
        echoOneWay = EchoOneWayMicros(2000);
        plainRate = PlainReaderRate(connections, perConnection, gap, TPlainReading::TakeLines);
        countingRate = PlainReaderRate(connections, perConnection, gap, TPlainReading::CountEnds);
        handOverRate = PlainReaderRate(connections, perConnection, gap, TPlainReading::HandOver);

        QTemporaryDir dir(inMemory ? QStringLiteral("/dev/shm/velora-XXXXXX")
                                   : QDir::temp().filePath(QStringLiteral("velora-XXXXXX")));
        flush = FlushMicros(dir.path(), 200);
        QFile ini(QDir(dir.path()).filePath(QStringLiteral("data.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[pripojeni]\r\nport=0\r\njmeno=1@velora.example\r\n");
        ini.close();
        TBalloonClock desktop;
        TForm1 form(desktop, dir.path());

        // A burst of lines is told with one balloon: every call recorded since the last one
        // counts as shown with it. While the records come, each balloon only notes its time and
        // how many lines the history had then; the calls are matched to them afterwards, so
        // the bench's own bookkeeping costs the GUI thread next to nothing.
        constexpr int LinesPerCall = 4; // each of these records fills all four entries
        std::vector<std::pair<Clock::time_point, qsizetype>> balloons;
        balloons.reserve(size_t(total));
        QEventLoop loop;
        desktop.OnBalloon = [&](const QString&) {
            const qsizetype lines = form.history_list.Count();
            balloons.emplace_back(Clock::now(), lines);
            if (lines >= qsizetype(total) * LinesPerCall)
                loop.quit();
        };

        std::vector<int> fds;
        for (int c = 0; c < connections; ++c)
            fds.push_back(ConnectLoopback(form.IdTCPServer1.Port()));
        TSenders senders(fds, perConnection, gap);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMicros();
        senders.Go();
        loop.exec();
        const auto end = Clock::now();
        guiCpu = (ThreadCpuMicros() - cpuStart) /
                 std::max<double>(double(form.history_list.Count()) / LinesPerCall, 1);
        senders.Join();
        for (int fd : fds)
            close(fd);

        std::vector<std::vector<Clock::time_point>> shown(
            connections, std::vector<Clock::time_point>(perConnection));
        std::vector<int> next(connections, 0);
        int count = 0;
        size_t balloon = 0;
        form.history_list.Lines().ForEachUtf8(0, [&](qsizetype at, QByteArrayView line) {
            while (balloon < balloons.size() && balloons[balloon].second <= at)
                ++balloon;
            const qsizetype kdo = line.indexOf("_kdo=");
            if (kdo < 0 || balloon == balloons.size())
                return;
            const QByteArrayView title = line.sliced(kdo + 5);
            const qsizetype dash = title.indexOf('-');
            bool ok = dash > 0;
            const int c = ok ? title.first(dash).toInt(&ok) : -1;
            const int i = ok ? title.sliced(dash + 1).toInt(&ok) : -1;
            if (!ok || c < 0 || c >= connections || i < 0 || i >= perConnection)
                return;
            shown[c][i] = balloons[balloon].first;
            if (i != next[c])
                ++outOfOrder;
            next[c] = i + 1;
            ++count;
        });
        lost = total - count;
        std::vector<double> latencies;
        for (int c = 0; c < connections; ++c) {
            for (int i = 0; i < perConnection; ++i) {
                if (shown[c][i] != Clock::time_point{})
                    latencies.push_back(Micros(shown[c][i] - senders.Sent[c][i]));
            }
        }
        median = Percentile(latencies, 0.5);
        p99 = Percentile(latencies, 0.99);
        rate = double(form.history_list.Count()) / LinesPerCall /
               std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["records_per_s"] = rate;
    state.counters["gui_cpu_us_per_record"] = guiCpu;
    state.counters["plain_records_per_s"] = plainRate;
    state.counters["counting_records_per_s"] = countingRate;
    state.counters["handover_records_per_s"] = handOverRate;
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["echo_one_way_us"] = echoOneWay;
    state.counters["lost"] = lost;
    state.counters["out_of_order"] = outOfOrder;
    state.counters["flush_us"] = flush;
}
BENCHMARK(BM_ListenerBurst)
    ->ArgNames({"connections", "gap_us", "in_memory"})
    ->ArgsProduct({{1, 8}, {0, 200}, {0}})
    ->Args({8, 0, 1})
    ->Args({8, 200, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return RunBenchmarksWithRatios(argc, argv, [](TRatioReporter& r) {
        for (const char* args :
             {"connections:1/gap_us:0/in_memory:0", "connections:8/gap_us:0/in_memory:0",
              "connections:1/gap_us:200/in_memory:0", "connections:8/gap_us:200/in_memory:0",
              "connections:8/gap_us:0/in_memory:1", "connections:8/gap_us:200/in_memory:1"}) {
            const std::string name = std::string("BM_ListenerBurst/") + args;
            r.Compare(std::string(args) + ", one-way median, us (ref: echo one-way)",
                      {name, "median_us"}, {name, "echo_one_way_us"});
            r.Compare(std::string(args) + ", records/s (ref: plain readers)",
                      {name, "records_per_s"}, {name, "plain_records_per_s"});
            r.Compare(std::string(args) + ", records/s (ref: readers counting line ends)",
                      {name, "records_per_s"}, {name, "counting_records_per_s"});
            r.Compare(std::string(args) + ", records/s (ref: readers handing lines to the GUI)",
                      {name, "records_per_s"}, {name, "handover_records_per_s"});
            r.Compare(std::string(args) + ", one flush, us (ref: echo one-way)", {name, "flush_us"},
                      {name, "echo_one_way_us"});
        }
    });
}
