#pragma once

#include "Transport.h"

class Application;

// A transport over a connected socket descriptor that does nothing but plain
// send and recv, so a benchmark measures the framing and the socket, not a
// transport's own work.
class DescriptorTransport : public Transport {
public:
    // Takes the descriptor over and closes it when destroyed.
    DescriptorTransport(Application& application, int fd);
    ~DescriptorTransport() override;

    wxString getName() override { return "descriptor"; }
    bool isClosed() override { return false; }
    wxString connect() override { return {}; }
    void close() override;
    wxString getPeerCertificateDetails() override { return {}; }
    void freeSSL() override { }
    std::int32_t getLastError(std::int32_t result) override { return result; }
    std::int32_t recv(void* buffer, std::uint32_t length) override;
    std::int32_t sslRead(void* buffer, std::uint32_t length) override { return recv(buffer, length); }
    std::int32_t send(const void* buffer, std::uint32_t length, bool moreFollows) override;
    std::int32_t sslWrite(const void* buffer, std::uint32_t length) override { return send(buffer, length, false); }
    std::int32_t getPeerName(sockaddr* address, socklen_t* length) override;

private:
    int fd_;
};
