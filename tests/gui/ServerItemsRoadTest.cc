// Server items made by the client's real connections to stand-in servers.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "DeviceTreeRoadFixture.h"
#include "FakeServerProcess.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

// A match means that one recorded dump equals the wanted text in full; a tree with one more item
// or another image does not count.
bool contains(const std::vector<std::string>& dumps, const std::string& wanted)
{
    return std::find(dumps.begin(), dumps.end(), wanted) != dumps.end();
}

class ServerItemsRoadTest : public DeviceTreeRoadFixture { };

TEST_F(ServerItemsRoadTest, aPlainAndATlsServerAppearConnectingThenNamedAndGoWhenTheyHangUp)
{
    // Declared first and so destroyed last, which lets the directory given to the certificates
    // outlive both servers.
    TempDir dir;
    const TestPki pki(dir.path());
    FakeServerProcess plain({ .hello = { "server_name=plain-server", "server_serial=PLAIN-1" } });
    FakeServerProcess secure({ .hello = { "server_name=secure-server", "server_serial=SECURE-2" },
        .certificate = pki.serverCert,
        .key = pki.serverKey });
    // Port 0 counts as a failed start. Stopping here keeps it out of the settings and the address
    // list below.
    ASSERT_NE(plain.port(), 0) << plain.output();
    ASSERT_NE(secure.port(), 0) << secure.output();
    // Both settings are in place before startClient(). SSLPort holds the second server's port
    // alone, and only that server is expected with the lock, image 3.
    application.set("/General/SSLCAFile", wxString(pki.caFile.string()));
    application.set("/General/SSLPort", wxString::Format("%d", secure.port()));

    startClient(wxString::Format("127.0.0.1:%d,127.0.0.1:%d", plain.port(), secure.port()));
    const std::string bothNamed = "USB Servers [image 14] +\n"
                                  "  plain-server [image 2]\n"
                                  "  secure-server [image 3]\n";
    ASSERT_TRUE(pumpUntil([&] { return dump() == bothNamed; })) << dump();
    // The manual list connects them in its order: the first one's
    // connecting item stood alone before anything else came.
    ASSERT_FALSE(dumpsAfterConnectionEvents.empty());
    // The root has no " +" yet, since a connecting item does not expand it.
    EXPECT_EQ(dumpsAfterConnectionEvents.front(),
        "USB Servers [image 14]\n"
        "  Connecting to USB server... [image 1]\n");

    ASSERT_TRUE(secure.command("hang-up"));
    const std::string plainOnly = "USB Servers [image 14] +\n"
                                  "  plain-server [image 2]\n";
    ASSERT_TRUE(pumpUntil([&] { return dump() == plainOnly; })) << dump();
    ASSERT_TRUE(plain.command("hang-up"));
    ASSERT_TRUE(pumpUntil([&] { return dump() == "USB Servers [image 14]\n"; })) << dump();
    // The wait above looked at the live tree; this asks that the same tree was also recorded after
    // a connection event.
    EXPECT_TRUE(contains(dumpsAfterConnectionEvents, plainOnly));
}

} // namespace
