#pragma once

#include <QObject>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// One request of a client, decoded, as the main thread executes it.
struct ModbusRequest {
    int unit = 0;
    int function = 0;
    quint16 address = 0;
    int quantity = 0;
    // Read results, or the values to write.
    std::array<quint16, 125> values{};
    // 0, or the exception the execution sets.
    int exception = 0;
};

// The wire of the Modbus TCP server: accepts clients on IPv4 and IPv6, frames their requests by
// the MBAP header and answers them with libmodbus, all on a thread of its own. The register
// accesses of the requests that arrived together run in one call on the context's thread.
class ModbusTcpListener {
public:
    using Executor = std::function<void(std::vector<ModbusRequest>& requests)>;
    // Beyond it, the client idle the longest is closed for a new one.
    static constexpr int MaxClients = 16;

    ModbusTcpListener(QObject* context, Executor execute);
    ~ModbusTcpListener();
    ModbusTcpListener(const ModbusTcpListener&) = delete;
    ModbusTcpListener& operator=(const ModbusTcpListener&) = delete;

    // Binds all local addresses on the port (0: any free one) and starts the thread; an error
    // text on failure, empty on success.
    QString listen(int port);
    // The bound port; 0 while not listening.
    int port() const { return m_port; }

private:
    struct Shared;
    struct Client;
    struct Frame;
    struct Evictions;

    void _run();
    void _accept(std::vector<Client>& clients);
    void _receive(std::size_t index, Client& client, std::vector<Frame>& frames);
    bool _answer(std::vector<Client>& clients, std::vector<Frame>& frames);
    bool _execute(std::vector<ModbusRequest>& requests);
    int _tellEvictions(std::chrono::steady_clock::time_point now);

    QObject* m_context;
    Executor m_execute;
    std::shared_ptr<Shared> m_shared;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_port = 0;
    // The thread's own.
    struct _modbus* m_modbus = nullptr;
    std::unique_ptr<Evictions> m_evictions;
    std::thread m_thread;
};
