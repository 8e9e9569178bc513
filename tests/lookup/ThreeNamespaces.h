#pragma once

#include <string>
#include <vector>

// Three network namespaces, client, service and server, the client joined
// to each of the others by a veth pair, made with ip(8) and removed with
// everything in them when the object dies, whatever happened in between.
// Nothing is created in the machine's own namespace: each pair is made
// inside the client's namespace with its other end in the peer's. Needs
// root.
class ThreeNamespaces {
public:
    // Addresses from the range set aside for testing network equipment;
    // they exist only inside the namespaces and are never routed anywhere.
    static constexpr const char* kClientToService = "198.18.1.1";
    static constexpr const char* kService = "198.18.1.2";
    static constexpr const char* kClientToServer = "198.18.2.1";
    static constexpr const char* kServer = "198.18.2.2";

    ThreeNamespaces();
    ~ThreeNamespaces();

    ThreeNamespaces(const ThreeNamespaces&) = delete;
    ThreeNamespaces& operator=(const ThreeNamespaces&) = delete;

    // Empty on success, else what failed.
    [[nodiscard]] std::string build();

    [[nodiscard]] std::string client() const { return prefix_ + "c"; }
    [[nodiscard]] std::string service() const { return prefix_ + "s"; }
    [[nodiscard]] std::string server() const { return prefix_ + "v"; }
    [[nodiscard]] static std::string path(const std::string& name) { return "/run/netns/" + name; }
    // ip(8) itself, to run a program in a namespace; empty when not found.
    [[nodiscard]] const std::string& ipCommand() const { return ip_; }

private:
    void removeLeftovers() const;
    int run(const std::vector<std::string>& arguments) const;

    std::string ip_;
    std::string prefix_;
    std::vector<std::string> created_;
};
