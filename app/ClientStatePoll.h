#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "OsDeviceBoundEventPayload.h"

namespace tinyxml2 {
class XMLDocument;
}

// The service front end's view of the service's client-state report: each
// report is compared with the one before, and every connection and device
// element whose printed form does not occur in the previous report's text
// is handed on, then everything the previous report held and this one
// lacks, as gone. No I/O and no thread: the poller feeds it replies, the
// benchmark feeds it reports.
//
// A key is the element's "connectionId" (and for a device "-" and its
// "address") as the text stands in the report.
class ClientStatePoll {
public:
    // Where the differences go, in the order they are found: the new
    // report's changes in document order (a device with a local serial port
    // followed at once by its serial-port record), then what has gone, in
    // the old report's order.
    struct Receivers {
        std::function<void(const ConnectionEvent&)> connection;
        std::function<void(const DeviceEvent&)> device;
        std::function<void(const OsDeviceBoundEventPayload&)> serialBound;
    };

    explicit ClientStatePoll(Receivers receivers);
    ~ClientStatePoll();

    ClientStatePoll(const ClientStatePoll&) = delete;
    ClientStatePoll& operator=(const ClientStatePoll&) = delete;
    ClientStatePoll(ClientStatePoll&&) = delete;
    ClientStatePoll& operator=(ClientStatePoll&&) = delete;

    // Compares one report, as UTF-8 text, and keeps it as the previous one.
    // A report that is not well-formed XML hands nothing on and forgets the
    // previous report, so the next good one is handed on whole; it returns
    // the XML parser's error number. 0 for a report that was compared; one
    // without a root element counts as a report without servers.
    [[nodiscard]] int compare(const std::string& report);

    // Forgets the previous report: the next one is handed on whole.
    void forget();

private:
    Receivers receivers_;
    std::unique_ptr<tinyxml2::XMLDocument> previous_;
    std::string previousText_;
};
