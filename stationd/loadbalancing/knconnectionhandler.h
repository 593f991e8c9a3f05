#pragma once

class KnOutlet;

// What an outlet of the tree needs of the site link that serves its station: the link's
// broker state and the three publications the controller decides.
class KnConnectionHandler {
public:
    enum ClientState : int {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
    };

    virtual ~KnConnectionHandler() = default;

    virtual int clientState() const = 0;
    // The phase output of a phase-switching outlet, then its usable current.
    virtual void sendAssignment(KnOutlet* outlet) = 0;
    virtual void sendFallback(KnOutlet* outlet) = 0;
    virtual void sendCommunicationTimeout(KnOutlet* outlet) = 0;
};
