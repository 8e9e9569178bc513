#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "TempDir.h"

namespace {

class LocalApplicationQueriesTest : public ::testing::Test {
protected:
    // Records as the bus handlers leave them: connection 7 with two devices.
    void SetUp() override
    {
        ConnectionState state;
        ConnectionEvent event;
        event.connectionId = 7;
        event.state = ConnectionEvent::kStateConnected;
        state.connectionEvent = event;
        state.devices.push_back(device(20, 0x1234, 0x5678, "SER-20", "scanner"));
        state.devices.push_back(device(21, 0x0bda, 0x8153, "", ""));
        app.registry().put(7, state);
    }

    static DeviceEvent device(std::uint32_t address, std::uint16_t vendor, std::uint16_t product,
        const wxString& serial, const wxString& nickname)
    {
        DeviceEvent d;
        d.connectionId = 7;
        d.address = address;
        d.state = DeviceEvent::kStateAttached;
        d.idVendor = vendor;
        d.idProduct = product;
        d.deviceSerial = serial;
        d.nickname = nickname;
        return d;
    }

    LocalApplication app { wxTheApp };
};

TEST_F(LocalApplicationQueriesTest, nicknameOfAKnownDeviceAndEmptyForEverythingElse)
{
    EXPECT_EQ(app.lookupDeviceTextByAddress(7, 20), "scanner");
    EXPECT_EQ(app.lookupDeviceTextByAddress(7, 21), "") << "known, without nickname";
    EXPECT_EQ(app.lookupDeviceTextByAddress(7, 99), "") << "unknown device";
    EXPECT_EQ(app.lookupDeviceTextByAddress(8, 20), "") << "unknown connection";
}

TEST_F(LocalApplicationQueriesTest, idsAreWrittenOnlyForAFoundDevice)
{
    struct Case {
        const char* name;
        std::uint16_t connectionId;
        std::uint32_t address;
        bool found;
        std::uint16_t vendor;
        std::uint16_t product;
        const char* serial;
    };
    const Case cases[] = {
        { "withSerial", 7, 20, true, 0x1234, 0x5678, "SER-20" },
        { "withoutSerial", 7, 21, true, 0x0bda, 0x8153, "" },
        { "unknownDevice", 7, 22, false, 0xAAAA, 0xBBBB, "" },
        { "unknownConnection", 9, 20, false, 0xAAAA, 0xBBBB, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t vendor = 0xAAAA;
        std::uint16_t product = 0xBBBB;
        bool found = !c.found; // the query must set it either way
        EXPECT_EQ(app.lookupDeviceIdsByAddress(c.connectionId, c.address, &vendor, &product, &found), c.serial);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(vendor, c.vendor);
        EXPECT_EQ(product, c.product);
    }
}

TEST_F(LocalApplicationQueriesTest, queriesFromOtherThreadsSeeConsistentRecords)
{
    // Writers change records under the mutex on this thread while readers
    // query; the sanitizers and the results show that no read is torn.
    std::atomic<bool> stop { false };
    std::thread reader([&] {
        while (!stop) {
            std::uint16_t vendor = 0;
            std::uint16_t product = 0;
            bool found = false;
            const wxString serial = app.lookupDeviceIdsByAddress(7, 20, &vendor, &product, &found);
            if (found) {
                EXPECT_EQ(serial, "SER-20");
            }
            (void)app.lookupDeviceTextByAddress(7, 20);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // The device leaves (a report of state 0) and comes back first.
        DeviceEvent change = device(20, 0x1234, 0x5678, "SER-20", "scanner");
        if (i % 2 == 0)
            change.state = 0;
        app.registry().updateDevice(change);
    }
    stop = true;
    reader.join();
}

TEST(LocalApplicationQuestionsTest, serviceModeAnswersYesWithALogLineAndShowsNothing)
{
    LogCapture log;
    EXPECT_EQ(LocalApplication::askQuestion(true, "Quit while 2 devices are in use?", wxICON_EXCLAMATION), wxYES);
    EXPECT_EQ(log.messages(wxLOG_Info),
        std::vector<std::string>(
            { "Quit while 2 devices are in use? -> defaulting to YES because client is running as a service" }));
}

TEST(LocalApplicationRestartTest, startsTheProgramWithoutAShellEvenWhenItsPathLooksLikeShellSyntax)
{
    TempDir dir;
    const auto marker = dir / "started";
    ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
    // Opened before the program starts, so its write finds a reader.
    const int fifo = open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    const auto injected = dir / "injected";
    // A path a shell would split and expand; started as one file name it
    // runs this script and nothing else.
    const auto folder = dir / "with space $(touch injected) ;x";
    std::filesystem::create_directory(folder);
    const auto program = folder / "client";
    std::ofstream(program) << "#!/bin/sh\necho \"$#\" > '" << marker.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    LocalApplication::restartClient(wxString::FromUTF8(program.string()));

    // The restarted program runs on its own; it says how many arguments
    // it got through the pipe.
    pollfd ready { fifo, POLLIN, 0 };
    ASSERT_EQ(poll(&ready, 1, 30000), 1);
    char arguments[8] = {};
    ASSERT_GT(read(fifo, arguments, sizeof arguments - 1), 0);
    close(fifo);
    EXPECT_STREQ(arguments, "0\n") << "started without arguments";
    EXPECT_FALSE(std::filesystem::exists(injected));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "injected"));
}

TEST(LocalApplicationRestartTest, aProgramThatCannotBeStartedIsReportedOnStandardError)
{
    // Only that nothing crashes and nothing is thrown: the message goes to
    // standard error, which the test run shows.
    LocalApplication::restartClient("/nonexistent/quorvane-client");
}

} // namespace
