#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A broker on loopback that answers the client's CONNECT and then streams one PUBLISH declaring
// 200 MiB: a peer that would make its client read without bound. With holdBack the PUBLISH waits
// until go is set.
class StreamingBroker {
public:
    static constexpr quint32 Declared = 200u << 20;

    explicit StreamingBroker(bool mqtt5 = false, bool holdBack = false)
        : go(!holdBack)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 4);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this, mqtt5] { _serve(mqtt5); });
    }
    ~StreamingBroker()
    {
        stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }

    int port = 0;
    // The client's CONNECT as it came; set before connected.
    QByteArray connect;
    std::atomic<bool> connected = false;
    std::atomic<bool> go;
    std::atomic<bool> ended = false;
    std::atomic<bool> stop = false;
    std::atomic<qint64> sent = 0;

private:
    void _serve(bool mqtt5)
    {
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        char received[512];
        const ssize_t got = ::recv(client, received, sizeof received, 0);
        connect = QByteArray(received, int(std::max<ssize_t>(got, 0)));
        const QByteArray connack =
            mqtt5 ? QByteArray::fromHex("2003000000") : QByteArray::fromHex("20020000");
        ::send(client, connack.constData(), size_t(connack.size()), MSG_NOSIGNAL);
        connected = true;
        while (!go && !stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // PUBLISH, QoS 0, its remaining length in four bytes of seven bits, topic "a".
        QByteArray head(1, char(0x30));
        for (int i = 0; i < 4; ++i) {
            const quint8 digit = (Declared >> (7 * i)) & 0x7f;
            head.append(char(i < 3 ? digit | 0x80 : digit));
        }
        head.append(QByteArray::fromHex("000161"));
        if (mqtt5)
            head.append(char(0));
        ::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        const std::vector<char> body(64 * 1024, 'x');
        while (!stop && sent < Declared) {
            const ssize_t written = ::send(client, body.data(), body.size(), MSG_NOSIGNAL);
            if (written <= 0)
                break;
            sent += written;
        }
        ended = true;
        ::close(client);
    }

    int m_fd = -1;
    std::thread m_thread;
};
