/*
 * Puts a filter BIO between a TLS session and its socket, so that encrypted records collect in
 * memory and leave together. After install, each write appends to Held::pending, and sendPending
 * empties that into the socket once 32768 bytes are reached, when holding is off, on a flush, or
 * when the BIO is destroyed. flush and setHolding find the filter again by its type and do nothing
 * on a session without one.
 */
#include "answerbuffer.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <poll.h>

#include <string>

namespace {

constexpr std::size_t passOnSize = 32 * 1024;

struct Held {
    std::string pending;
    bool holding = true;
    int timeoutMs = 5000;
};

Held* heldOf(BIO* bio)
{
    return static_cast<Held*>(BIO_get_data(bio));
}

// Writes to the socket, which does not block; where it is full, waits for room within the write
// time-out, as the library's own writes do.
bool sendPending(BIO* bio)
{
    Held* held = heldOf(bio);
    BIO* next = BIO_next(bio);
    if (!held || !next)
        return false;
    int fd = -1;
    BIO_get_fd(next, &fd);
    std::size_t sent = 0;
    while (sent < held->pending.size()) {
        const int written =
            BIO_write(next, held->pending.data() + sent, int(held->pending.size() - sent));
        if (written > 0) {
            sent += std::size_t(written);
            continue;
        }
        // Full: a wait for room, within the time-out.
        pollfd out{fd, POLLOUT, 0};
        if (fd < 0 || !BIO_should_retry(next) || ::poll(&out, 1, held->timeoutMs) <= 0)
            break;
    }
    const bool complete = sent == held->pending.size();
    held->pending.erase(0, sent);
    // The unsent rest is dropped, so destroy does not wait a second time for a peer that stopped
    // taking data.
    if (!complete)
        held->pending.clear();
    return complete;
}

int write(BIO* bio, const char* data, int length)
{
    // The wait for room happens inside sendPending, so a -1 from here is final and must not carry
    // an old retry flag.
    BIO_clear_retry_flags(bio);
    Held* held = heldOf(bio);
    if (!held || length < 0)
        return -1;
    held->pending.append(data, std::size_t(length));
    // While holding, 20000 bytes stay in memory; 15000 more make 35000, above 32768, and all go
    // out.
    if ((!held->holding || held->pending.size() >= passOnSize) && !sendPending(bio))
        return -1;
    return length;
}

long control(BIO* bio, int command, long number, void* pointer)
{
    BIO* next = BIO_next(bio);
    Held* held = heldOf(bio);
    switch (command) {
    case BIO_CTRL_FLUSH:
        // Own bytes go first: flushing the BIO below while they are still here would leave them
        // behind.
        if (held && !held->pending.empty() && !sendPending(bio))
            return 0;
        return next ? BIO_ctrl(next, command, number, pointer) : 1;
    case BIO_CTRL_WPENDING:
        return long(held ? held->pending.size() : 0) +
               (next ? BIO_ctrl(next, command, number, pointer) : 0);
    default:
        return next ? BIO_ctrl(next, command, number, pointer) : 0;
    }
}

int create(BIO* bio)
{
    BIO_set_data(bio, new Held);
    // OpenSSL refuses writes to a BIO whose init flag is not set.
    BIO_set_init(bio, 1);
    return 1;
}

int destroy(BIO* bio)
{
    if (Held* held = heldOf(bio)) {
        // A last record (the close alert) still goes out.
        held->timeoutMs = 100;
        sendPending(bio);
        delete held;
    }
    BIO_set_data(bio, nullptr);
    return 1;
}

int typeId()
{
    // Each call of BIO_get_new_index gives another number, so it is taken once; installed
    // recognises the filter by it.
    static const int id = BIO_get_new_index() | BIO_TYPE_FILTER;
    return id;
}

const BIO_METHOD* method()
{
    static BIO_METHOD* const shared = [] {
        BIO_METHOD* made = BIO_meth_new(typeId(), "answer buffer");
        BIO_meth_set_write(made, write);
        BIO_meth_set_ctrl(made, control);
        BIO_meth_set_create(made, create);
        BIO_meth_set_destroy(made, destroy);
        return made;
    }();
    return shared;
}

BIO* installed(SSL* ssl)
{
    BIO* bio = SSL_get_wbio(ssl);
    return bio && BIO_method_type(bio) == typeId() ? bio : nullptr;
}

} // namespace

void AnswerBuffer::install(SSL* ssl, std::chrono::milliseconds writeTimeout)
{
    if (!ssl || installed(ssl))
        return;
    BIO* socket = SSL_get_wbio(ssl);
    BIO* buffer = socket ? BIO_new(method()) : nullptr;
    if (!buffer)
        return;
    heldOf(buffer)->timeoutMs = int(writeTimeout.count());
    // The chain keeps a reference of its own; the one the session held goes with set0.
    BIO_up_ref(socket);
    // Only the write side changes; reads keep the BIO they had.
    BIO_push(buffer, socket);
    SSL_set0_wbio(ssl, buffer);
}

void AnswerBuffer::flush(SSL* ssl)
{
    if (BIO* bio = ssl ? installed(ssl) : nullptr)
        BIO_flush(bio);
}

void AnswerBuffer::setHolding(SSL* ssl, bool holding)
{
    BIO* bio = ssl ? installed(ssl) : nullptr;
    if (!bio)
        return;
    // Sent now, since held bytes would otherwise wait for the next write or flush.
    if (!holding)
        BIO_flush(bio);
    heldOf(bio)->holding = holding;
}
