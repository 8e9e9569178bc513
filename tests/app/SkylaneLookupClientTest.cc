// The rendezvous lookup in the running program: started with the client
// whether or not its list holds a rendezvous address, it makes the
// client's identity, and it keeps the list as "-t MANUAL HUB ADD" and
// "MANUAL HUB REMOVE" ask.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "ClientProgram.h"
#include "PrivateRoot.h"
#include "ReadFile.h"

namespace fs = std::filesystem;

namespace {

using namespace ClientControl;

// A server's address as a user copies it: identifier and PIN in Base58.
const std::string kAddress = "BzVwrLgDm1Ydbmk3s7oYn2-3mJr7A";

// The value of one key of the configuration file, or "<absent>".
std::string fileValue(const fs::path& config, const std::string& name)
{
    const std::string text = readFile(config);
    const std::string prefix = "\n" + name + "=";
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos)
        return "<absent>";
    const std::size_t start = at + prefix.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(SkylaneLookupClientTest, aRunningClientKeepsTheAddressesItIsToldToAddAndRemove)
{
    PrivateRoot root;
    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "client.log";
    std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=\n";
    ChildProcess service({ kClient, "-n", "-l", log.string(), "-c", config.string() });

    // The service answers once it runs; by then the lookup has made and
    // stored the client's identity.
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    Reply hubs;
    do {
        hubs = control("CONFIG_READ_STRING,/Settings/ManualHubs,<none>");
    } while (hubs.status != 0 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(hubs.status, 0) << hubs.output << readFile(log);
    EXPECT_NE(fileValue(config, "SkylaneId"), "<absent>") << readFile(config);
    EXPECT_NE(fileValue(config, "SkylanePin"), "<absent>") << readFile(config);

    const Reply add = control("MANUAL HUB ADD," + kAddress);
    EXPECT_EQ(add.output, "OK\n");
    // The add was queued before this question, so it has been handled when
    // the answer comes.
    hubs = control("CONFIG_READ_STRING,/Settings/ManualHubs,<none>");
    EXPECT_EQ(hubs.output, kAddress + "\n");
    EXPECT_EQ(fileValue(config, "ManualHubs"), kAddress);

    const Reply remove = control("MANUAL HUB REMOVE," + kAddress);
    EXPECT_EQ(remove.output, "OK\n");
    hubs = control("CONFIG_READ_STRING,/Settings/ManualHubs,<none>");
    EXPECT_EQ(hubs.output, "\n");
    EXPECT_EQ(fileValue(config, "ManualHubs"), "");

    const Reply exit = control("EXIT");
    EXPECT_EQ(exit.status, 0) << exit.output;
    EXPECT_EQ(service.wait(kStepLimit), 0) << readFile(log);
}

} // namespace
