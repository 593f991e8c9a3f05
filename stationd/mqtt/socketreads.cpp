#include "socketreads.h"

// The kernel's own tcp_info: the C library's lacks the byte counts.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

std::int64_t SocketReads::consumed(int socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    int unread = 0;
    if (::ioctl(socket, SIOCINQ, &unread) != 0)
        return -1;
    return std::int64_t(info.tcpi_bytes_received) - unread;
}
