#pragma once

#include <chrono>

typedef struct ssl_st SSL;

// Holds the TLS records of one answer until it is complete and sends them in one go: the HTTP
// library writes an answer's head and body separately, and each write would otherwise be a
// send and a segment of its own. Sits between the connection's TLS session and its socket;
// beyond a few records it passes data on at once, so long answers still stream.
class AnswerBuffer {
public:
    // Put in place once per connection; later calls do nothing.
    static void install(SSL* ssl, std::chrono::milliseconds writeTimeout);
    // Sends what is held. While holding is off, every record goes out at once (an interim
    // "100 Continue" must reach the client before it sends its body).
    static void flush(SSL* ssl);
    static void setHolding(SSL* ssl, bool holding);
};
