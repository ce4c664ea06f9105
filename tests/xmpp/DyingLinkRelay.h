#pragma once

// A relay on 127.0.0.1 between a client and its server that plays a dying link: it
// swallows everything both ways, then cuts the client's side while the server's side
// stays open, as a link that died without a word does. Every wait is bounded, and the
// destructor ends the relay and closes what it holds.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

class TDyingLinkRelay {
public:
    using TClock = std::chrono::steady_clock;

    explicit TDyingLinkRelay(uint16_t ServerPort) : FServerPort(ServerPort) {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        bind(FListen, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(FListen, 4);
        socklen_t length = sizeof address;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TDyingLinkRelay() {
        FStop = true;
        FThread.join();
        for (const TPair& pair : FPairs)
            for (const int handle : {pair.Client, pair.Server})
                if (handle >= 0)
                    close(handle);
        close(FListen);
    }
    TDyingLinkRelay(const TDyingLinkRelay&) = delete;
    TDyingLinkRelay& operator=(const TDyingLinkRelay&) = delete;

    uint16_t Port() const { return FPort; }

    // The connections open now swallow what either side sends.
    bool BlackHole() { return Request(FHoleWanted); }
    // Closes the client's side of the connections open now; their server sides stay
    // open and swallowed. Later connections are relayed again.
    bool CutClients() { return Request(FCutWanted); }
    // Bytes of the server swallowed so far.
    uint64_t Swallowed() const { return FSwallowed.load(); }
    // Connections taken from clients so far, and when the last one was taken.
    int Accepted() const { return FAccepted.load(); }
    TClock::time_point LastAccepted() const {
        return TClock::time_point(TClock::duration(FLastAccepted.load()));
    }

private:
    struct TPair {
        int Client;
        int Server;
        bool Holed = false;
    };

    static sockaddr_in Loopback(uint16_t Port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Asks the relay's thread for a step and waits until it has taken it (it clears the
    // flag and notifies), at most 5 s.
    bool Request(std::atomic<bool>& Wanted) {
        Wanted = true;
        std::unique_lock<std::mutex> lock(FTakenLock);
        return FTaken.wait_for(lock, std::chrono::seconds(5), [&] { return !Wanted; });
    }

    void Apply() {
        if (FHoleWanted) {
            for (TPair& pair : FPairs)
                pair.Holed = true;
            Taken(FHoleWanted);
        }
        if (FCutWanted) {
            for (TPair& pair : FPairs) {
                if (pair.Client >= 0)
                    close(pair.Client);
                pair.Client = -1;
                pair.Holed = true;
            }
            Taken(FCutWanted);
        }
    }

    void Taken(std::atomic<bool>& Wanted) {
        {
            std::lock_guard<std::mutex> lock(FTakenLock);
            Wanted = false;
        }
        FTaken.notify_all();
    }

    void Accept() {
        const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        const TClock::time_point taken = TClock::now();
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(FServerPort);
        if (client < 0 ||
            connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            return;
        }
        FPairs.push_back({client, server});
        FLastAccepted = taken.time_since_epoch().count();
        ++FAccepted;
    }

    // Moves what From has to To (or swallows it); false when From has ended.
    bool Pass(int From, int To, bool Holed, bool FromServer) {
        char buffer[65536];
        const ssize_t n = recv(From, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        if (Holed) {
            if (FromServer)
                FSwallowed += uint64_t(n);
        } else if (To >= 0) {
            send(To, buffer, size_t(n), MSG_NOSIGNAL);
        }
        return true;
    }

    void Run() {
        while (!FStop) {
            Apply();
            std::vector<pollfd> fds{{FListen, POLLIN, 0}};
            for (const TPair& pair : FPairs) {
                fds.push_back({pair.Client, POLLIN, 0}); // ignored while negative
                fds.push_back({pair.Server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < FPairs.size(); ++i) {
                TPair& pair = FPairs[i];
                const bool fromClient = pair.Client >= 0 && fds[1 + 2 * i].revents;
                const bool fromServer = pair.Server >= 0 && fds[2 + 2 * i].revents;
                if ((fromClient && !Pass(pair.Client, pair.Server, pair.Holed, false)) ||
                    (fromServer && !Pass(pair.Server, pair.Client, pair.Holed, true))) {
                    for (int* handle : {&pair.Client, &pair.Server})
                        if (*handle >= 0)
                            close(std::exchange(*handle, -1));
                }
            }
            if (fds[0].revents)
                Accept();
        }
    }

    int FListen = -1;
    uint16_t FPort = 0;
    uint16_t FServerPort;
    std::vector<TPair> FPairs; // the relay thread's
    std::atomic<bool> FHoleWanted{false};
    std::atomic<bool> FCutWanted{false};
    std::mutex FTakenLock;
    std::condition_variable FTaken; // a wanted step was taken
    std::atomic<uint64_t> FSwallowed{0};
    std::atomic<int> FAccepted{0};
    std::atomic<TClock::rep> FLastAccepted{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
