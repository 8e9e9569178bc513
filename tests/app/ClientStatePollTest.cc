// The front end's comparison of one client-state report with the one
// before, over golden report texts in the service's printed form.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <wx/string.h>

#include "ClientStatePoll.h"
#include "ReadFile.h"

namespace {

// The baseline for the rows below. Most steps feed it as it stands or edited by the helpers, so
// the strings those helpers search for have to stay in the golden file.
const std::string kTwoServers = readFile(QV_APP_GOLDEN_DIR "/client-state-two-servers.xml");

// The report with its first occurrence of from replaced by to.
std::string changed(const std::string& report, const std::string& from, const std::string& to)
{
    std::string result = report;
    const std::size_t at = result.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // The failed expectation above doesn't stop the function, and replacing at npos would throw
    // std::out_of_range, so the unchanged text is returned instead.
    if (at != std::string::npos)
        result.replace(at, from.size(), to);
    return result;
}

// The report without the line that holds part.
std::string without(const std::string& report, const std::string& part)
{
    const std::size_t at = report.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text. The end
    // taken below includes the line's own newline, so no blank line stays behind.
    const std::size_t start = report.rfind('\n', at) + 1;
    const std::size_t end = report.find('\n', at) + 1;
    return report.substr(0, start) + report.substr(end);
}

// An empty range counts as all zero too.
bool allZero(const auto& bytes)
{
    for (auto byte : bytes) {
        if (byte != 0)
            return false;
    }
    return true;
}

// What was handed on, one line each, in order.
class Recorder {
public:
    // The lambdas hold this recorder's address, so it must outlive the poll that receives them and
    // must not be moved meanwhile.
    ClientStatePoll::Receivers receivers()
    {
        return {
            .connection =
                [this](const ConnectionEvent& event) {
                    seen.push_back("connection " + std::to_string(event.connectionId) + " state "
                        + std::to_string(event.state) + " " + event.serverName.utf8_string());
                },
            .device =
                [this](const DeviceEvent& event) {
                    // One leftover in these four fields is enough to print " bound", so a line
                    // without that word shows that the whole binding is clear.
                    const bool unbound = allZero(event.boundConnectionUUID) && allZero(event.boundConnectionIp)
                        && allZero(event.boundConnectionIp6) && event.boundClientHostname.empty();
                    seen.push_back("device " + std::to_string(event.connectionId) + "-"
                        + std::to_string(event.address) + " state " + std::to_string(event.state) + " "
                        + event.product.utf8_string() + (event.nickname.empty() ? "" : " \"" + event.nickname.utf8_string() + "\"")
                        + (unbound ? "" : " bound"));
                },
            .serialBound =
                [this](const OsDeviceBoundEventPayload& port) {
                    // Only the last of the container ID's bytes is printed. In "hub 3/2/1/15" the
                    // parent's address is 3, its port 2, the prefix 1 and that byte 15.
                    seen.push_back("serial " + std::to_string(port.connectionId) + "-" + std::to_string(port.address)
                        + " " + port.comPortName.utf8_string() + " " + std::to_string(port.idVendor) + ":"
                        + std::to_string(port.idProduct) + " " + port.deviceSerial.utf8_string() + " "
                        + port.serverSerial.utf8_string() + " hub " + std::to_string(port.parentHubAddress) + "/"
                        + std::to_string(port.parentHubPort) + "/"
                        + std::to_string(port.parentHubContainerIDPrefix) + "/"
                        + std::to_string(port.parentHubContainerID[15]));
                },
        };
    }
    // Grows in the order of the calls; the test empties it before each step.
    std::vector<std::string> seen;
};

// Order matters here: a connection comes before its devices, a serial port right after its device,
// and one server is finished before the next. The address 4000000001 is above 2147483647, so
// passing it through a signed 32-bit number would show.
const std::vector<std::string> kEverything {
    "connection 1 state 3 alpha",
    "device 1-5 state 1 Disk",
    "device 1-4000000001 state 3 Modem bound",
    "serial 1-4000000001 /dev/cu.usbmodem1 1921:2 SN-M ALPHA-0001 hub 3/2/1/15",
    "connection 2 state 3 beta",
    "device 2-9 state 1 Echo",
};

// What is expected when all of the above disappears: connections go to state 8 and devices to
// state 0. The modem loses its " bound", and no serial line follows it.
const std::vector<std::string> kAllGone {
    "connection 1 state 8 alpha",
    "device 1-5 state 0 Disk",
    "device 1-4000000001 state 0 Modem",
    "connection 2 state 8 beta",
    "device 2-9 state 0 Echo",
};

// The same report with its two servers the other way round.
std::string serversSwapped(const std::string& report)
{
    // The search text includes the indentation, so each block moves with its leading spaces. The
    // result is the head, the second block up to the closing tag, the first block, then the tail.
    const std::size_t first = report.find("    <server>");
    const std::size_t second = report.find("    <server>", first + 1);
    const std::size_t end = report.find("</state>");
    return report.substr(0, first) + report.substr(second, end - second) + report.substr(first, second - first)
        + report.substr(end);
}

// One report given to the poll and the exact lines it must cause. With notXml set, the poll must
// return the parser's error instead of 0.
struct Step {
    std::string report;
    std::vector<std::string> handedOn {};
    bool notXml = false;
};

// The steps of a row go through the same poll, so each report is compared with what the step
// before it left.
struct PollRow {
    std::string name;
    std::vector<Step> steps;
};

std::vector<PollRow> rows()
{
    // Most rows begin with the whole golden report, so that their second step shows a difference
    // alone. Where a report fails to parse, the third step expects everything again, because the
    // failure also dropped the remembered report.
    return {
        { "theFirstReportIsHandedOnWholeAndAnUnchangedOneNotAtAll",
            { { kTwoServers, kEverything }, { kTwoServers, {} } } },
        { "aNicknameChangedOnTheServiceIsOneDevice",
            { { kTwoServers, kEverything },
                { changed(kTwoServers, "SN-5\" nickname=\"\"", "SN-5\" nickname=\"Backup\""),
                    { "device 1-5 state 1 Disk \"Backup\"" } } } },
        { "aDeviceThatLeftIsHandedOnOnceWithoutStateOrBinding",
            { { kTwoServers, kEverything },
                { without(kTwoServers, "product=\"Modem\""), { "device 1-4000000001 state 0 Modem" } },
                { without(kTwoServers, "product=\"Modem\""), {} } } },
        { "aServerThatStoppedIsClosedWithItsDevicesGone",
            { { kTwoServers, kEverything },
                { without(without(kTwoServers, "product=\"Echo\""), "serverName=\"beta\" hostname"),
                    { "connection 2 state 8 beta", "device 2-9 state 0 Echo" } } } },
        // The serial-port record follows its device only when the device
        // changed.
        { "aChangedDeviceWithASerialPortBringsItsPortAgain",
            { { kTwoServers, kEverything },
                { changed(kTwoServers, "SN-M\" connectionUUID", "SN-M2\" connectionUUID"),
                    { "device 1-4000000001 state 3 Modem bound",
                        "serial 1-4000000001 /dev/cu.usbmodem1 1921:2 SN-M2 ALPHA-0001 hub 3/2/1/15" } } } },
        // An element that did not change is found wherever it now stands.
        { "aReorderedReportIsNoChange", { { kTwoServers, kEverything }, { serversSwapped(kTwoServers), {} } } },
        { "aReportThatIsNotXmlForgetsThePreviousOne",
            { { kTwoServers, kEverything }, { "this is no report", {}, true }, { kTwoServers, kEverything } } },
        { "aReportWithoutServersHasEverythingGone", { { kTwoServers, kEverything }, { "<state/>\n", kAllGone } } },
        { "aReportWithoutAnyElementHasEverythingGone",
            { { kTwoServers, kEverything }, { "<?xml version=\"1.0\"?>\n", kAllGone } } },
        // Elements other than servers, connections and devices are no
        // business of the poll.
        { "otherElementsAreSkipped",
            { { changed(kTwoServers, "<server>", "<note text=\"x\"/>\n    <server>\n        <hub address=\"3\"/>"),
                kEverything } } },
    };
}

class ClientStatePollTest : public ::testing::TestWithParam<PollRow> { };

TEST_P(ClientStatePollTest, handsOnWhatChangedSinceTheLastReport)
{
    // Declared before the poll, and so destroyed after it, because the receivers point back into
    // the recorder.
    Recorder recorder;
    ClientStatePoll poll(recorder.receivers());
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++stepNumber));
        recorder.seen.clear();
        const int error = poll.compare(step.report);
        if (step.notXml) {
            // Parsing the same text here supplies the expected error code, so none is spelled out.
            // The second check makes sure that the row's text really is unparsable.
            tinyxml2::XMLDocument same;
            EXPECT_EQ(error, static_cast<int>(same.Parse(step.report.c_str())));
            EXPECT_NE(error, 0);
        } else {
            EXPECT_EQ(error, 0);
        }
        // Compares the whole list, so an extra, missing or misplaced line fails; a report that is
        // not XML must hand on nothing.
        EXPECT_EQ(recorder.seen, step.handedOn);
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Reports, ClientStatePollTest, ::testing::ValuesIn(rows()),
    [](const ::testing::TestParamInfo<PollRow>& info) { return info.param.name; });

} // namespace
