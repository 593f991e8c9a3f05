#include "writetextfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Plain system calls: every LED step goes through here, twenty times a second per LED.
int writeTextFile(const QString& path, const QString& text)
{
    const int fd =
        ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const QByteArray bytes = text.toUtf8();
    qsizetype done = 0;
    int result = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = -2;
            break;
        }
        done += n;
    }
    ::close(fd);
    return result;
}
