#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;

// The Python stand-in for the rendezvous service and the server
// (rendezvous_peer.py), run with Debian's /usr/bin/python3 for one scripted
// case. Each datagram it receives comes back as one output line: a name
// and name=value fields.
class RendezvousPeer {
public:
    struct Options {
        std::string caseName = "answer_first";
        std::string service = "127.0.0.3";
        std::string server = "127.0.0.4";
        std::string stray; // empty: no stray sender
        std::string serviceNetns; // paths of network namespaces, or empty
        std::string serverNetns;
        // "CERT,KEY,TCPPORT": once punched, the server serves TLS over ENet
        // on its punched address and relays to that TCP port. Empty: no.
        std::string serveTls;
        // "TCPPORT": the same without TLS. Empty: no.
        std::string servePlain;
        // How long the script runs before it ends by itself, in seconds;
        // empty: the script's own limit.
        std::string limit;
    };
    using Fields = std::map<std::string, std::string>;

    // The case on the loopback addresses, with or without the stray.
    [[nodiscard]] static Options loopback(const std::string& caseName, bool stray = false);

    explicit RendezvousPeer(const Options& options);
    ~RendezvousPeer();

    RendezvousPeer(const RendezvousPeer&) = delete;
    RendezvousPeer& operator=(const RendezvousPeer&) = delete;

    // True once the peer has bound its sockets and printed them.
    [[nodiscard]] bool ready();
    // The service's port as text, once ready.
    [[nodiscard]] std::string servicePort();

    // The fields of the first line named name, waiting up to limit for it;
    // empty when it does not come.
    [[nodiscard]] Fields waitFor(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds { 10 });
    // The fields of every line named name so far.
    [[nodiscard]] std::vector<Fields> all(const std::string& name) const;
    // Names of the lines so far, in order.
    [[nodiscard]] std::vector<std::string> names() const;
    // Ends the script and returns its closing counts.
    [[nodiscard]] Fields finish();

    [[nodiscard]] std::string output() const;

private:
    std::unique_ptr<ChildProcess> process_;
};
