/*
 * Carries a device record between memory and the attributes of an XML element, and compares
 * records. Reading starts from an empty record and fetches each attribute by name. Both ways of
 * writing, into a document tree or straight to a printer, run through one shared attribute list. A
 * field therefore has three places here that must agree: the comparison list, the reading code and
 * the writing code. One left out of the first is ignored by equality, and one left out of either
 * of the others is lost on a round trip.
 */
#include "DeviceEvent.h"

#include <tuple> // for std::tie

#include <tinyxml2.h>
#include <wx/log.h>

#include "LimitedLog.h"
#include "LogParty.h"
#include "ReportElementReader.h"
#include "ReportElementWriter.h"

namespace {

// std::tie yields a tuple of references, so comparing two records copies no strings or byte
// blocks. The tuple is valid only as long as e is.
auto fields(const DeviceEvent& e)
{
    return std::tie(e.vendor, e.product, e.idVendor, e.idProduct, e.address, e.connectionId, e.state,
        e.serverSerial, e.serverName, e.serverInterfaceName, e.deviceSerial, e.connectionUUID,
        e.boundConnectionUUID, e.boundConnectionIp, e.boundConnectionIp6, e.boundClientHostname, e.nickname,
        e.clientId, e.numConfigurations, e.numInterfacesInFirstConfiguration, e.firstInterfaceClass,
        e.firstInterfaceSubClass, e.firstInterfaceProtocol, e.hideClientInfo, e.badSerial, e.parentHubPort,
        e.parentHubAddress, e.parentHubContainerID, e.parentHubContainerIDPrefix, e.containerID,
        e.containerIDPrefix, e.numPorts);
}

} // namespace

DeviceEvent::DeviceEvent(const tinyxml2::XMLElement& element)
{
    fromXML(element);
}

// The reset to a default record comes before the attributes are read, so nothing of an earlier
// device survives. It matters most for the byte blocks, which are filled in place: after a partial
// decode the rest does not hold bytes of the former record.
void DeviceEvent::fromXML(const tinyxml2::XMLElement& element)
{
    *this = DeviceEvent();
    const ReportElementReader reader(element);

    vendor = reader.text("vendor");
    product = reader.text("product");
    idVendor = reader.number<std::uint16_t>("idVendor");
    idProduct = reader.number<std::uint16_t>("idProduct");
    address = reader.unsignedDecimal("address");
    connectionId = reader.number<std::uint16_t>("connectionId");
    // A missing attribute gives 0, the same value a device that has left the server carries.
    state = reader.number<std::uint8_t>("state");
    serverSerial = reader.text("serverSerial");
    serverName = reader.text("serverName");
    serverInterfaceName = reader.text("serverInterfaceName");
    deviceSerial = reader.text("deviceSerial");
    // The log lines are written here rather than in the reader so that they
    // name this function and the field; the front end goes on with the rest
    // of the record, which is still worth showing.
    if (!reader.bytes("connectionUUID", connectionUUID))
        QV_LOG_LIMITED_ERROR(LogParty::sourceFor("payload XML"), "Failed to base64 decode connectionUUID (%s)",
            reader.text("connectionUUID"));
    // The result of bytes() decides only whether a line is logged. Reading goes on either way, and
    // the log line shows the attribute's text as it was received, not the decoded bytes.
    if (!reader.bytes("boundConnectionUUID", boundConnectionUUID))
        QV_LOG_LIMITED_ERROR(LogParty::sourceFor("payload XML"), "Failed to base64 decode boundConnectionUUID, (%s)",
            reader.text("boundConnectionUUID"));
    if (!reader.bytes("boundConnectionIp", boundConnectionIp))
        QV_LOG_LIMITED_ERROR(LogParty::sourceFor("payload XML"), "Failed to base64 decode boundConnectionIp (%s)",
            reader.text("boundConnectionIp"));
    if (!reader.bytes("boundConnectionIp6", boundConnectionIp6))
        QV_LOG_LIMITED_ERROR(LogParty::sourceFor("payload XML"), "Failed to base64 decode boundConnectionIp6 (%s)",
            reader.text("boundConnectionIp6"));
    boundClientHostname = reader.text("boundClientHostname");
    nickname = reader.text("nickname");
    clientId = reader.text("clientId");
    numConfigurations = reader.number<std::uint8_t>("numConfigurations");
    numInterfacesInFirstConfiguration = reader.number<std::uint8_t>("numInterfacesInFirstConfiguration");
    firstInterfaceClass = reader.number<std::uint8_t>("firstInterfaceClass");
    firstInterfaceSubClass = reader.number<std::uint8_t>("firstInterfaceSubClass");
    firstInterfaceProtocol = reader.number<std::uint8_t>("firstInterfaceProtocol");
    hideClientInfo = reader.flag("hideClientInfo");
    badSerial = reader.flag("badSerial");
    parentHubPort = reader.number<std::uint8_t>("parentHubPort");
    parentHubAddress = reader.number<std::uint32_t>("parentHubAddress");
    if (!reader.bytes("parentHubContainerID", parentHubContainerID))
        QV_LOG_LIMITED_ERROR(LogParty::sourceFor("payload XML"), "Failed to base64 decode parentHubContainerID (%s)",
            reader.text("parentHubContainerID"));
    parentHubContainerIDPrefix = reader.number<std::uint8_t>("parentHubContainerIDPrefix");
    if (!reader.bytes("containerID", containerID))
        QV_LOG_LIMITED_ERROR(
            LogParty::sourceFor("payload XML"), "Failed to base64 decode containerID (%s)", reader.text("containerID"));
    containerIDPrefix = reader.number<std::uint8_t>("containerIDPrefix");
    numPorts = reader.number<std::uint8_t>("numPorts");
}

bool DeviceEvent::isInUseByThisClient() const
{
    // The bit must be tested as well as the UUIDs: in a default record both blocks are zero and so
    // equal, and without the test an idle device would count as ours. With state 3 (attached and
    // bound), 3 & 2 is 2 and the UUIDs decide; with state 1 the answer is false.
    return (state & kStateBound) != 0 && boundConnectionUUID == connectionUUID;
}

bool DeviceEvent::isInUseByAnotherClient() const
{
    // Shares the bit test with isInUseByThisClient, so a bound device satisfies exactly one of the
    // two and an unbound device neither. A false answer here therefore does not mean the device is
    // ours.
    return (state & kStateBound) != 0 && boundConnectionUUID != connectionUUID;
}

bool DeviceEvent::operator==(const DeviceEvent& other) const
{
    // Tuples compare member by member and stop at the first difference. Text is compared with
    // case, and connectionId and the server's names count too, so the same hardware seen through
    // two connections gives unequal records.
    return fields(*this) == fields(other);
}

tinyxml2::XMLElement* DeviceEvent::toXML(tinyxml2::XMLDocument& document) const
{
    // The document owns the element's memory even before it is inserted, so the caller must not
    // delete the pointer or use it after the document is gone.
    tinyxml2::XMLElement* element = document.NewElement("device");
    ReportElementWriter writer(*element);
    writeAttributes(writer);
    return element;
}

void DeviceEvent::printXML(tinyxml2::XMLPrinter& printer) const
{
    // The element has to be opened before any attribute is pushed, because the printer accepts
    // attributes only while the start tag is unfinished. For the same reason a caller adds its own
    // attributes before any text or child element.
    printer.OpenElement("device");
    ReportElementWriter writer(printer);
    writeAttributes(writer);
}

void DeviceEvent::writeAttributes(ReportElementWriter& writer) const
{
    // The chained calls run from top to bottom, which fixes the order of the attributes in the
    // output. Each name must match the string fromXML asks for; a mismatch would read back as an
    // empty or zero value.
    writer
        .text("vendor", vendor)
        .text("product", product)
        .unsignedNumber("idVendor", idVendor)
        .unsignedNumber("idProduct", idProduct)
        .unsignedNumber("address", address)
        .unsignedNumber("connectionId", connectionId)
        .unsignedNumber("state", state)
        .text("serverSerial", serverSerial)
        .text("serverName", serverName)
        .text("serverInterfaceName", serverInterfaceName)
        .text("deviceSerial", deviceSerial)
        .bytes("connectionUUID", connectionUUID)
        .bytes("boundConnectionUUID", boundConnectionUUID)
        .bytes("boundConnectionIp", boundConnectionIp)
        .bytes("boundConnectionIp6", boundConnectionIp6)
        .text("boundClientHostname", boundClientHostname)
        .text("nickname", nickname)
        .text("clientId", clientId)
        .unsignedNumber("numConfigurations", numConfigurations)
        .unsignedNumber("numInterfacesInFirstConfiguration", numInterfacesInFirstConfiguration)
        .unsignedNumber("firstInterfaceClass", firstInterfaceClass)
        .unsignedNumber("firstInterfaceSubClass", firstInterfaceSubClass)
        .unsignedNumber("firstInterfaceProtocol", firstInterfaceProtocol)
        .flag("hideClientInfo", hideClientInfo)
        .flag("badSerial", badSerial)
        .unsignedNumber("parentHubPort", parentHubPort)
        .unsignedNumber("parentHubAddress", parentHubAddress)
        .bytes("parentHubContainerID", parentHubContainerID)
        .unsignedNumber("parentHubContainerIDPrefix", parentHubContainerIDPrefix)
        .bytes("containerID", containerID)
        .unsignedNumber("containerIDPrefix", containerIDPrefix)
        .unsignedNumber("numPorts", numPorts);
}
