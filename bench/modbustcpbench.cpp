// Requests per second and 99th-percentile latency of 8 clients reading 9 holding registers, from
// the station's Modbus TCP server and, in the same run, from a plain libmodbus mapping server.
#include "modbustcpregister.h"
#include "modbustcpserver.h"
#include "stationports.h"

#include <modbus.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
constexpr int Clients = 8;
// Sets the request size of the clients as well as the range both servers hold; the two must agree
// for a read to succeed.
constexpr int Registers = 9;
constexpr auto RunTime = std::chrono::seconds(2);

class NineRegisters : public ModbusTCPRegister {
public:
    // Gives three times the address, the same values PlainServer puts in its mapping, so both
    // servers return equal payloads: address 4 reads 12, address 9 is refused.
    int readValue(int address, int, bool* ok) override
    {
        *ok = address < Registers;
        return *ok ? address * 3 : 0;
    }
    bool writeValue(int, int, int) override { return false; }
    QString name() const override { return QStringLiteral("Bench"); }
    QList<quint16> addresses() const override
    {
        QList<quint16> all;
        for (int i = 0; i < Registers; ++i)
            all.append(quint16(i));
        return all;
    }
};

struct Result {
    double perSecond = 0;
    double p99Us = 0;
    // Counts refused connections and failed reads together.
    long failures = 0;
};

Result load(int port)
{
    // Sized before the threads start, so the outer vector never moves and each thread appends only
    // to its own element without a lock.
    std::vector<std::vector<double>> latencies(Clients);
    std::atomic<long> failures = 0;
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < Clients; ++c) {
        threads.emplace_back([&, c] {
            // Each thread has its own context, because a libmodbus context holds one connection
            // and must not be shared between threads.
            modbus_t* client = modbus_new_tcp("127.0.0.1", port);
            modbus_set_slave(client, 1);
            if (modbus_connect(client) != 0) {
                ++failures;
                modbus_free(client);
                return;
            }
            uint16_t values[Registers];
            // The time is checked only between requests, so a last request may end after RunTime;
            // the rate therefore divides by the time measured after the joins.
            while (Clock::now() - start < RunTime) {
                const Clock::time_point sent = Clock::now();
                if (modbus_read_registers(client, 0, Registers, values) != Registers)
                    ++failures;
                // Failed reads are recorded too, so they count in both the rate and the
                // percentile.
                latencies[std::size_t(c)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
            }
            modbus_close(client);
            modbus_free(client);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& each : latencies)
        all.insert(all.end(), each.begin(), each.end());
    std::sort(all.begin(), all.end());
    Result result;
    result.failures = failures;
    result.perSecond = double(all.size()) / seconds;
    // Picks from the sorted list: with 1000 samples, 999 * 0.99 = 989.01 gives index 989. Without
    // samples, as when no client connects, it is 0.
    result.p99Us = all.empty() ? 0 : all[std::size_t(double(all.size() - 1) * 0.99)];
    return result;
}

// The usual libmodbus server: one select loop, modbus_receive and modbus_reply on a mapping.
class PlainServer {
public:
    PlainServer()
    {
        // Port 0 lets the kernel choose a free port, which getsockname reads back below for the
        // clients.
        m_context = modbus_new_tcp("127.0.0.1", 0);
        m_mapping = modbus_mapping_new(0, 0, Registers, 0);
        for (int i = 0; i < Registers; ++i)
            m_mapping->tab_registers[i] = uint16_t(i * 3);
        m_listen = modbus_tcp_listen(m_context, Clients);
        sockaddr_in address{};
        socklen_t size = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        // Started last, because _run uses the context, mapping and listening socket set up above.
        m_thread = std::thread([this] { _run(); });
    }
    ~PlainServer()
    {
        // The thread sees the flag within about 100 ms, the select timeout. Joining comes before
        // the frees, since the thread uses the mapping and context until it ends.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
        modbus_mapping_free(m_mapping);
        modbus_free(m_context);
    }
    int port = 0;

private:
    void _run()
    {
        std::vector<int> clients;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!m_stop) {
            // Built anew each pass, as select overwrites the set; the timeout is reset too, since
            // Linux changes it.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_listen, &readable);
            int highest = m_listen;
            for (int fd : clients) {
                FD_SET(fd, &readable);
                highest = std::max(highest, fd);
            }
            timeval timeout{0, 100000};
            if (select(highest + 1, &readable, nullptr, nullptr, &timeout) <= 0)
                continue;
            // The new descriptor was not in the set given to select, so the loop below passes over
            // it until the next round.
            if (FD_ISSET(m_listen, &readable))
                clients.push_back(accept(m_listen, nullptr, nullptr));
            for (auto it = clients.begin(); it != clients.end();) {
                if (!FD_ISSET(*it, &readable)) {
                    ++it;
                    continue;
                }
                // One context serves all connections by switching its socket before each receive
                // and reply.
                modbus_set_socket(m_context, *it);
                const int received = modbus_receive(m_context, query);
                if (received > 0) {
                    modbus_reply(m_context, query, received, m_mapping);
                    ++it;
                } else if (received < 0) {
                    ::close(*it);
                    // erase returns the next element, so this branch must not advance the iterator
                    // itself.
                    it = clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (int fd : clients)
            ::close(fd);
    }

    modbus_t* m_context = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    int m_listen = -1;
    // Atomic because the destructor sets it in one thread while _run reads it in another.
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

void print(const char* name, const Result& result)
{
    std::printf("%-22s %10.0f requests/s  p99 %8.1f us  %ld failures\n", name, result.perSecond,
                result.p99Us, result.failures);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must come before the server is constructed; the clients ask server.port() for the port in
    // use.
    StationPorts::setPort(StationPorts::Port::ModbusTcp, 0);
    NineRegisters block;
    ModbusTCPServer server(&block);
    Result station;
    Result plain;
    // load blocks for its whole run, so it gets a thread of its own and leaves this one to the
    // event loop.
    std::thread clients([&] {
        station = load(server.port());
        {
            // Runs after the station's load has ended, so the two loads do not compete; the inner
            // block stops this server before quit is posted.
            PlainServer reference;
            plain = load(reference.port);
        }
        // Queued, so that quit() runs in the application's thread and not in this one.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    // station and plain are written by the thread and may be read only after this join.
    clients.join();
    print("station server", station);
    print("plain libmodbus server", plain);
    std::printf("ratio %.2f (aim >= 0.5)\n",
                plain.perSecond > 0 ? station.perSecond / plain.perSecond : 0.0);
    // The ratio is only printed; the exit status depends on failures alone.
    return station.failures == 0 && plain.failures == 0 ? 0 : 1;
}
