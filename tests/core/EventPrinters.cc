/*
 * Writes event records as readable text for GoogleTest, which finds PrintTo through the namespace
 * of the record's type and calls it when a comparison fails. Either function opens a brace, hands
 * the fields one by one to a FieldPrinter on the same stream, and closes the brace. Overload
 * resolution on the field's type picks the format, so the calls look alike whatever they print.
 */
#include "EventPrinters.h"

#include <array>
#include <cstdint>
#include <iomanip>

namespace {

// Prints "name=value" pairs separated by blanks; texts quoted, byte blocks
// in hex, narrow numbers as numbers rather than characters.
class FieldPrinter {
public:
    // Keeps only a reference, so the stream must outlive the printer. In PrintTo both last for the
    // one call.
    explicit FieldPrinter(std::ostream& os)
        : os_(os)
    {
    }

    void operator()(const char* name, const wxString& value)
    {
        os_ << name << "=\"" << value.utf8_string() << "\" ";
    }

    template <std::size_t N> void operator()(const char* name, const std::array<std::uint8_t, N>& value)
    {
        // The bytes 0x0A and 0xFF print as 0aff. setw holds for one output only and is therefore
        // repeated in the loop, and the conversion to unsigned keeps a byte from printing as a
        // character.
        os_ << name << '=';
        for (std::uint8_t byte : value)
            os_ << std::hex << std::setw(2) << std::setfill('0') << unsigned { byte };
        // std::hex stays set on the stream; without this reset a later 42 would print as 2a.
        os_ << std::dec << ' ';
    }

    // A plain function wins over the template on an exact match, so flags print as words instead
    // of 1 and 0.
    void operator()(const char* name, bool value) { os_ << name << '=' << (value ? "true" : "false") << ' '; }

    template <class Number> void operator()(const char* name, Number value)
    {
        // The unary plus promotes narrow types to int: a std::uint8_t of 65 prints as 65, not as
        // the letter A.
        os_ << name << '=' << +value << ' ';
    }

private:
    std::ostream& os_;
};

} // namespace

// The fields are listed by hand. One that is compared but not listed here would let two unequal
// records print alike, so a new field needs its line.
void PrintTo(const DeviceEvent& e, std::ostream* os)
{
    *os << "DeviceEvent{ ";
    FieldPrinter print(*os);
    print("vendor", e.vendor);
    print("product", e.product);
    print("idVendor", e.idVendor);
    print("idProduct", e.idProduct);
    print("address", e.address);
    print("connectionId", e.connectionId);
    print("state", e.state);
    print("serverSerial", e.serverSerial);
    print("serverName", e.serverName);
    print("serverInterfaceName", e.serverInterfaceName);
    print("deviceSerial", e.deviceSerial);
    print("connectionUUID", e.connectionUUID);
    print("boundConnectionUUID", e.boundConnectionUUID);
    print("boundConnectionIp", e.boundConnectionIp);
    print("boundConnectionIp6", e.boundConnectionIp6);
    print("boundClientHostname", e.boundClientHostname);
    print("nickname", e.nickname);
    print("clientId", e.clientId);
    print("numConfigurations", e.numConfigurations);
    print("numInterfacesInFirstConfiguration", e.numInterfacesInFirstConfiguration);
    print("firstInterfaceClass", e.firstInterfaceClass);
    print("firstInterfaceSubClass", e.firstInterfaceSubClass);
    print("firstInterfaceProtocol", e.firstInterfaceProtocol);
    print("hideClientInfo", e.hideClientInfo);
    print("badSerial", e.badSerial);
    print("parentHubPort", e.parentHubPort);
    print("parentHubAddress", e.parentHubAddress);
    print("parentHubContainerID", e.parentHubContainerID);
    print("parentHubContainerIDPrefix", e.parentHubContainerIDPrefix);
    print("containerID", e.containerID);
    print("containerIDPrefix", e.containerIDPrefix);
    print("numPorts", e.numPorts);
    *os << '}';
}

void PrintTo(const ConnectionEvent& e, std::ostream* os)
{
    *os << "ConnectionEvent{ ";
    FieldPrinter print(*os);
    print("serverName", e.serverName);
    print("interfaceName", e.interfaceName);
    print("hostname", e.hostname);
    print("host", e.host);
    print("serverSerial", e.serverSerial);
    print("serverMajor", e.serverMajor);
    print("serverMinor", e.serverMinor);
    print("serverRevision", e.serverRevision);
    print("remoteAdmin", e.remoteAdmin);
    print("port", e.port);
    print("error", e.error);
    print("secure", e.secure);
    print("connectionId", e.connectionId);
    print("state", e.state);
    print("connectedTime", e.connectedTime);
    print("uuid", e.uuid);
    print("transportId", e.transportId);
    print("skylaneAvailable", e.skylaneAvailable);
    print("skylaneEnabled", e.skylaneEnabled);
    print("skylaneId", e.skylaneId);
    print("skylanePin", e.skylanePin);
    print("skylaneAuthorized", e.skylaneAuthorized);
    *os << '}';
}
