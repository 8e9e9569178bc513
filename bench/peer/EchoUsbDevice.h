#pragma once

#include <array>
#include <bitset>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <span>
#include <vector>

#include "FrameReader.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

class PeerSession;

// The stand-in server's loopback device ("echo" preset) at one server
// address, answering exactly as the tests' stand-in does: use and stop
// using, port and endpoint resets, the control requests of enumeration and
// of the standard set it takes (descriptors, strings, status, address,
// configuration, interface, endpoint halt, the vendor loopback), and bulk
// transfers, where OUT data goes into one FIFO that IN transfers read back.
// An IN transfer that finds the FIFO empty waits (parked) until OUT data
// comes, as a real device NAKs; the interrupt endpoint never has a report.
//
// Replies are sent while the device's lock is held, so a bulk IN reply is
// written straight out of the FIFO without a copy. A client that stops
// reading would hold the device up for every other client: a price the
// benchmark's single client never pays.
//
// lock order: mutex_ before any PeerSession's write lock.
class EchoUsbDevice {
public:
    explicit EchoUsbDevice(std::uint32_t address);

    EchoUsbDevice(const EchoUsbDevice&) = delete;
    EchoUsbDevice& operator=(const EchoUsbDevice&) = delete;

    [[nodiscard]] std::uint32_t address() const { return address_; }
    // Whether this device takes messages of the type.
    [[nodiscard]] static bool handles(std::uint8_t type);

    // Answers one message of a handled type sent by from. view.owner, when
    // set, may lose its storage to the FIFO instead of a copy of the data.
    void handle(PeerSession& from, const FrameReader::View& view) QV_EXCLUDES(mutex_);

private:
    struct Parked {
        PeerSession* session = nullptr;
        std::uint64_t requestTag = 0;
        std::uint8_t endpoint = 0;
        std::int32_t length = 0;
    };

    void bind(PeerSession& from, std::uint64_t tag) QV_REQUIRES(mutex_);
    void unbind(PeerSession& from, std::uint64_t tag) QV_REQUIRES(mutex_);
    void portReset(PeerSession& from, std::uint64_t tag) QV_REQUIRES(mutex_);
    void endpointReset(PeerSession& from, std::uint64_t tag, std::span<const std::uint8_t> payload)
        QV_REQUIRES(mutex_);
    void control(PeerSession& from, std::uint64_t tag, std::span<const std::uint8_t> payload) QV_REQUIRES(mutex_);
    // The IN data of a request the device takes (empty for OUT requests);
    // false for one it stalls. data may point into scratch_.
    bool request(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
        std::span<const std::uint8_t> outData, std::span<const std::uint8_t>& data) QV_REQUIRES(mutex_);
    bool descriptor(std::uint8_t type, std::uint8_t index, std::span<const std::uint8_t>& data) QV_REQUIRES(mutex_);
    void bulk(PeerSession& from, std::uint64_t tag, const FrameReader::View& view) QV_REQUIRES(mutex_);
    void bulkReply(PeerSession& to, std::uint64_t tag, std::int32_t value, std::span<const std::uint8_t> data = {})
        QV_REQUIRES(mutex_);
    // Answers the IN transfer with up to length bytes of the FIFO, which must
    // not be empty, and takes them out.
    void take(PeerSession& to, std::uint64_t tag, std::int32_t length) QV_REQUIRES(mutex_);
    void appendToFifo(std::span<const std::uint8_t> data, std::vector<std::uint8_t>* owner) QV_REQUIRES(mutex_);
    void forgetClosedSessions() QV_REQUIRES(mutex_);
    void serveParked() QV_REQUIRES(mutex_);
    [[nodiscard]] bool fifoEmpty() const QV_REQUIRES(mutex_) { return fifoBegin_ == fifoEnd_; }
    // The transfer type (bits 0-1 of bmAttributes) of an endpoint of the
    // configuration; -1 for one it does not have.
    [[nodiscard]] int endpointType(std::uint8_t endpoint) const;

    const std::uint32_t address_;
    // Built once: the descriptors and the bind reply's payload.
    std::vector<std::uint8_t> deviceDescriptor_;
    std::vector<std::uint8_t> configuration_;
    std::vector<std::uint8_t> bindPayload_;
    std::array<std::vector<std::uint8_t>, 4> strings_; // index 0: the languages
    std::vector<std::uint8_t> qualifier_;

    Mutex mutex_;
    std::bitset<256> stalled_ QV_GUARDED_BY(mutex_); // endpoint addresses, 0 the control endpoint
    std::vector<std::uint8_t> fifo_ QV_GUARDED_BY(mutex_);
    std::size_t fifoBegin_ QV_GUARDED_BY(mutex_) = 0;
    std::size_t fifoEnd_ QV_GUARDED_BY(mutex_) = 0;
    std::vector<Parked> parked_ QV_GUARDED_BY(mutex_); // oldest first
    std::vector<std::uint8_t> vendorData_ QV_GUARDED_BY(mutex_);
    std::uint8_t configurationValue_ QV_GUARDED_BY(mutex_) = 0;
    std::uint8_t alternate_ QV_GUARDED_BY(mutex_) = 0; // of interface 0, the only one
    std::array<std::uint8_t, 2> scratch_ QV_GUARDED_BY(mutex_) {};
};
