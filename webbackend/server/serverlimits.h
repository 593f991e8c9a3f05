#pragma once

#include <chrono>
#include <cstddef>

// Connection limits; tests shorten the times.
struct ServerLimits {
    // Threads for requests in progress: room for a few hundred at once, bounded so that a flood
    // cannot take the memory. A connection holds one only while its request is served.
    std::size_t maxConnections = 512;
    // Connections open at once, in their handshake, between requests or served (a browser keeps
    // several open); at the cap the one that has waited longest for its request is closed.
    // Bounded by the process's descriptors too.
    std::size_t maxOpen = 1024;
    // A browser opens six; a few users behind one address still fit. A single address cannot
    // take more than a small part of the threads.
    std::size_t maxPerAddress = 32;
    // The TLS handshake, and a request's headers and body, each within this; a body earns
    // perBodyKilobyte more for each kilobyte it declares.
    std::chrono::milliseconds requestTimeout{10000};
    std::chrono::milliseconds perBodyKilobyte{100};
    // A kept connection waits this long for its next request.
    std::chrono::milliseconds idleTimeout{5000};
    std::chrono::milliseconds readTimeout{5000};
    std::chrono::milliseconds writeTimeout{5000};
    // A connection thread that has answered waits this long for the client's next request
    // before the connection goes back to the event loops: a client that asks again at once
    // costs no hand-over.
    std::chrono::milliseconds nextRequestGrace{50};
    // A connection thread without work ends after this.
    std::chrono::milliseconds threadLinger{10000};

    // The defaults, with the times "request,idle,linger" (milliseconds) of VT_WEB_SERVER_TIMES
    // where a test shortens them.
    static ServerLimits fromEnvironment();
};
