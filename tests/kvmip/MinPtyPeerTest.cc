// The MIN link over a real pty against an independent peer: the client's
// context on one end, driven as its owner drives it (bytes in as they come,
// a poll whenever the line has been quiet a moment, the real clock), and on
// the other end the Python peer of peer/min_peer.py, a fake dongle with its
// own codec and transport. Only bytes pass between them, so a misreading of
// the wire on either side shows here.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h> // for posix_openpt, grantpt, unlockpt, ptsname_r
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream> // for PrintTo
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Min.h"
#include "PeerEventLines.h"

namespace {

using PtyBytes = std::vector<std::uint8_t>;
using PtyClock = std::chrono::steady_clock;

constexpr auto kPtyPeerScript = QV_KVMIP_PEER_DIR "/min_peer.py";
// The limit of every wait; when all is well a wait ends long before it.
constexpr auto kPtyLimit = std::chrono::milliseconds { 4000 };
// How long one turn of the client's loop waits for bytes: short, so that
// the context's timers are served while the line is quiet.
constexpr int kPtyPollSliceMs = 1;
constexpr std::uint16_t kPtyTxSpace = 512;

std::string ptyHex(const PtyBytes& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

// Raw, so the tty neither echoes nor translates a byte of the frames.
void ptyMakeRaw(int fd)
{
    termios mode {};
    if (::tcgetattr(fd, &mode) != 0)
        throw std::runtime_error("not a tty");
    ::cfmakeraw(&mode);
    if (::tcsetattr(fd, TCSANOW, &mode) != 0)
        throw std::runtime_error("cannot make the tty raw");
}

int ptyOpenMaster(std::string& slavePath)
{
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("cannot open a pty");
    char name[128];
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot open the pty's other end");
    }
    // On the master this sets the slave's mode, before the peer opens it.
    ptyMakeRaw(fd);
    slavePath = name;
    return fd;
}

int ptyOpenSlave(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    ptyMakeRaw(fd);
    return fd;
}

// The client's end of the line: a context whose frames go whole to the pty
// and whose frames for the application are kept as "id:payload".
class PtyClient final : public MinShim {
public:
    // The frames one poll wrote.
    struct Turn {
        std::size_t firstFrame = 0; // in written
        std::size_t frames = 0;
    };

    explicit PtyClient(int fd)
        : fd_(fd)
    {
        minInitContext(context, 0, this);
    }
    ~PtyClient() { ::close(fd_); }

    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;
    PtyClient(PtyClient&&) = delete;
    PtyClient& operator=(PtyClient&&) = delete;

    void minApplicationHandler(
        std::uint8_t id, const std::uint8_t* payload, std::uint8_t length, std::uint8_t) override
    {
        received.push_back(std::to_string(id) + ":" + ptyHex(PtyBytes(payload, payload + length)));
    }
    std::uint32_t minTimeMs() override
    {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(PtyClock::now().time_since_epoch())
                .count());
    }
    std::uint16_t minTxSpace(std::uint8_t) override { return kPtyTxSpace; }
    void minTxStart(std::uint8_t) override { written.emplace_back(); }
    void minTxByte(std::uint8_t, std::uint8_t byte) override { written.back().push_back(byte); }
    void minTxFinished(std::uint8_t) override { writeAll(written.back()); }

    // One turn of the owner's loop: the bytes the pty has, waiting a slice
    // for them, then the context's work for this moment.
    void turn()
    {
        std::uint8_t buffer[4096];
        ssize_t got = 0;
        pollfd ready { fd_, POLLIN, 0 };
        if (::poll(&ready, 1, kPtyPollSliceMs) > 0 && (ready.revents & POLLIN))
            got = ::read(fd_, buffer, sizeof buffer);
        const std::size_t before = written.size();
        minPoll(context, buffer, got > 0 ? static_cast<std::uint32_t>(got) : 0);
        turns.push_back(Turn { .firstFrame = before, .frames = written.size() - before });
    }

    // Turns until done() holds (true) or the limit passes (false).
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPtyLimit)
    {
        const auto deadline = PtyClock::now() + limit;
        for (;;) {
            turn();
            if (done())
                return true;
            if (PtyClock::now() >= deadline)
                return false;
        }
    }

    [[nodiscard]] bool queue(std::uint8_t id, const PtyBytes& payload)
    {
        return minQueueFrame(context, id, payload.data(), static_cast<std::uint8_t>(payload.size()));
    }

    MinContext context;
    std::vector<std::string> received;
    std::vector<PtyBytes> written; // every frame, in the order written
    std::vector<Turn> turns;

private:
    void writeAll(const PtyBytes& frame)
    {
        for (std::size_t done = 0; done < frame.size();) {
            const ssize_t put = ::write(fd_, frame.data() + done, frame.size() - done);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                continue;
            }
            pollfd room { fd_, POLLOUT, 0 };
            if (put < 0 && errno != EAGAIN && errno != EINTR) {
                ADD_FAILURE() << "the pty refused a frame: errno " << errno;
                return;
            }
            if (::poll(&room, 1, static_cast<int>(kPtyLimit.count())) <= 0) {
                ADD_FAILURE() << "the pty took no more bytes";
                return;
            }
        }
    }

    int fd_;
};

class MinPtyPeerTest : public ::testing::Test {
protected:
    // The client on one end of a pty and the peer on the other, ready. The
    // client makes the pty and hands the peer its slave, or (as a dongle's
    // serial port is found) the peer makes it and the client opens the path.
    void startLink(bool peerMakesThePty = false)
    {
        std::vector<std::string> arguments { "/usr/bin/python3", kPtyPeerScript };
        std::string slave;
        if (peerMakesThePty) {
            arguments.push_back("--create-pty");
        } else {
            client = std::make_unique<PtyClient>(ptyOpenMaster(slave));
            arguments.insert(arguments.end(), { "--pty-path", slave });
        }
        peer = std::make_unique<ChildProcess>(arguments);
        if (peerMakesThePty) {
            slave = peer->waitForLine("PTY ", kPtyLimit);
            ASSERT_FALSE(slave.empty()) << peer->output();
            client = std::make_unique<PtyClient>(ptyOpenSlave(slave));
        }
        ASSERT_TRUE(peer->waitForOutput(R"({"event":"ready")", kPtyLimit)) << peer->output();
    }

    // Waits for the peer's line holding the text, from offset on, to be
    // whole: the output comes in reads of any size, so the text may come
    // before the rest of its line.
    bool waitForPeerLine(const std::string& text, std::size_t from = 0)
    {
        if (!peer->waitForOutput(text, kPtyLimit, from))
            return false;
        return peer->waitForOutput("\n", kPtyLimit, peer->output().find(text, from));
    }

    // Runs a step that ends at once and waits until the peer has done it.
    void step(const std::string& line)
    {
        const std::size_t from = peer->output().size();
        peer->writeInput(line + "\n");
        ASSERT_TRUE(waitForPeerLine(R"({"event":"step","step":")" + line + "\"", from)) << peer->output();
    }

    // Frames the peer sent with a bit of their CRC flipped.
    long peerCorrupted() const
    {
        const std::vector<std::string> sent = peerEvents("sent");
        return std::count_if(sent.begin(), sent.end(),
            [](const std::string& line) { return peerField(line, "corrupt") == "true"; });
    }

    // The peer's own encoding of a frame ("ID HEX [plain] [seq=N]").
    std::string peerEncoding(const std::string& frame)
    {
        const std::size_t from = peer->output().size();
        peer->writeInput("encode " + frame + "\n");
        if (!waitForPeerLine(R"({"event":"encoded")", from))
            return "(none)";
        const std::string output = peer->output();
        const std::size_t line = output.find(R"({"event":"encoded")", from);
        return peerField(output.substr(line, output.find('\n', line) - line), "wire");
    }

    std::vector<std::string> peerEvents(const std::string& event) const
    {
        return ::peerEvents(peer->output(), event);
    }

    // The peer's delivered frames as "id seq payload".
    std::vector<std::string> peerFrames() const
    {
        std::vector<std::string> frames;
        for (const std::string& line : peerEvents("frame"))
            frames.push_back(
                peerField(line, "id") + " " + peerField(line, "seq") + " " + peerField(line, "payload"));
        return frames;
    }

    std::unique_ptr<PtyClient> client;
    std::unique_ptr<ChildProcess> peer;
};

TEST_F(MinPtyPeerTest, clientFramesAreThePeersEncodingByteForByteAndItReadsThemAllInOrder)
{
    ASSERT_NO_FATAL_FAILURE(startLink());
    // A transport frame from the peer makes the client acknowledge it.
    peer->writeInput("send 1 010203\n");
    ASSERT_TRUE(client->pumpUntil([&] { return client->received.size() == 1; })) << peer->output();

    struct Planned {
        std::uint8_t id;
        PtyBytes payload;
    };
    std::vector<Planned> plan { { MIN_ID_HEARTBEAT, {} }, { 5, { 0xAA, 0xAA, 0xAA } },
        { 5, { 0x03, 0x6C } } };
    while (plan.size() < 255)
        plan.push_back({ 6, { static_cast<std::uint8_t>(plan.size()) } });
    plan.push_back({ 7, { 0x01, 0x02 } }); // sequence 255
    plan.push_back({ 7, { 0x03, 0x04 } }); // and 0 again

    // More than the queue holds: it is topped up as the peer acknowledges.
    std::size_t queued = 0;
    ASSERT_TRUE(client->pumpUntil([&] {
        while (queued < plan.size() && client->queue(plan[queued].id, plan[queued].payload))
            ++queued;
        return queued == plan.size() && client->context.framesQueued == 0;
    })) << queued
        << " queued\n"
        << peer->output();
    ASSERT_TRUE(waitForPeerLine(R"({"event":"frame","id":7,"seq":0,"transport":true,"payload":"0304")"))
        << peer->output();

    std::vector<std::string> sent;
    for (std::size_t n = 0; n < plan.size(); ++n)
        sent.push_back(
            std::to_string(plan[n].id) + " " + std::to_string(n % 256) + " " + ptyHex(plan[n].payload));
    EXPECT_EQ(peerFrames(), sent) << peer->output();

    struct Golden {
        const char* name;
        const char* frame;
        const char* mark; // shows the frame is the case it stands for
    };
    const Golden goldens[] = {
        { "emptyHeartbeat", "2 - seq=0", "aaaaaa820000" },
        { "payloadOfThreeHeaderBytes", "5 aaaaaa seq=1", "03aaaa55aa" },
        { "crcEndingInTwoHeaderBytes", "5 036c seq=2", "aaaa5555" },
        { "sequence255", "7 0102 seq=255", "87ff02" },
        { "sequence0AfterIt", "7 0304 seq=0", "870002" },
        { "acknowledgement", "ack 01 seq=1", "aaaaaaff010101" },
    };
    for (const Golden& golden : goldens) {
        SCOPED_TRACE(golden.name);
        const std::string wire = peerEncoding(golden.frame);
        EXPECT_NE(wire.find(golden.mark), std::string::npos) << wire;
        EXPECT_TRUE(std::any_of(client->written.begin(), client->written.end(),
            [&](const PtyBytes& frame) { return ptyHex(frame) == wire; }))
            << wire << " was never written";
    }
}

TEST_F(MinPtyPeerTest, framesFromThePeerReachTheApplicationIntactAndBrokenOnesDoNot)
{
    ASSERT_NO_FATAL_FAILURE(startLink(/*peerMakesThePty=*/true));
    std::string longPayload;
    for (int n = 0; n < 255; ++n)
        longPayload += ptyHex({ static_cast<std::uint8_t>(n) });

    struct Row {
        std::string step;
        std::vector<std::string> delivered;
    };
    const std::vector<Row> rows {
        { "send 3 40 plain", { "3:40" } },
        { "send 1 aabbcc", { "1:aabbcc" } }, // the peer's transport frames: sequence 0
        { "send 5 aaaaaa", { "5:aaaaaa" } }, // 1, stuffed
        { "send 13 -", { "13:" } }, // 2, empty
        { "send 16 " + longPayload, { "16:" + longPayload } }, // 3, as long as a payload gets
        { "send 5 001560", { "5:001560" } }, // 4, its CRC ends AA AA: stuffed before the end byte
        // Golden bytes: a plain state report 0x40.
        { "raw aaaaaa03014092c0179a55", { "3:40" } },
        // Two header bytes and then neither a third nor a stuffing byte:
        // between frames nothing happens, inside one it is given up (here
        // the bytes after it would complete it if the 01 were passed over).
        { "raw aaaa01aaaaaa03014092c0179a55", { "3:40" } },
        { "raw aaaaaa0305aaaa01414243b8caf05c55", {} },
        // Three header bytes start a frame again, even inside a payload.
        { "raw aaaaaa03050102aaaaaa0301077a78c3a955", { "3:07" } },
        { "raw aaaaaa03014092c0179b55", {} }, // one bit of the CRC wrong
        { "raw aaaaaa03014092c0179a56", {} }, // no end byte
        { "send 1 ffff seq=0", {} }, // a second copy of sequence 0
        { "send 1 eeee seq=9", {} }, // after a gap
        { "send 9 42", { "9:42" } }, // sequence 5
        { "send 3 ff plain", { "3:ff" } },
    };
    std::string script;
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        script += row.step + "\n";
        expected.insert(expected.end(), row.delivered.begin(), row.delivered.end());
    }
    peer->writeInput(script);

    EXPECT_TRUE(client->pumpUntil([&] {
        return !client->received.empty() && client->received.back() == "3:ff";
    })) << peer->output();
    EXPECT_EQ(client->received, expected);
    EXPECT_EQ(client->context.nextExpected, 6);
    EXPECT_TRUE(peerEvents("error").empty()) << peer->output();
}

TEST_F(MinPtyPeerTest, clientFramesArriveOnceAndInOrderThoughThePeerDropsFramesAndLosesAcknowledgements)
{
    ASSERT_NO_FATAL_FAILURE(startLink());
    // The first frames received are dropped and the first acknowledgements
    // sent are corrupted; once frame 10 is in, a few more of each. The
    // client learns of it only by what it does not hear.
    ASSERT_NO_FATAL_FAILURE(step("drop 2"));
    ASSERT_NO_FATAL_FAILURE(step("corrupt 2 acks"));
    peer->writeInput("expect 5 0aaaaa within 3000\ndrop 3\ncorrupt 2 acks\n");

    constexpr int kFrames = 40;
    for (int n = 0; n < kFrames; ++n)
        ASSERT_TRUE(client->queue(5, { static_cast<std::uint8_t>(n), 0xAA, 0xAA }));
    ASSERT_TRUE(client->pumpUntil([&] { return client->context.framesQueued == 0; })) << peer->output();
    ASSERT_TRUE(waitForPeerLine(R"({"event":"frame","id":5,"seq":39,)")) << peer->output();

    std::vector<std::string> sent;
    for (int n = 0; n < kFrames; ++n)
        sent.push_back("5 " + std::to_string(n) + " " + ptyHex({ static_cast<std::uint8_t>(n), 0xAA, 0xAA }));
    EXPECT_EQ(peerFrames(), sent) << peer->output();
    EXPECT_EQ(peerEvents("dropped").size(), 5u);
    EXPECT_EQ(peerCorrupted(), 4);
}

TEST_F(MinPtyPeerTest, peerFramesArriveOnceAndInOrderThroughCorruptionAndAcrossTheSequenceWrap)
{
    ASSERT_NO_FATAL_FAILURE(startLink());
    // In batches, so that the damage falls at the start and just before
    // the sequence numbers wrap at 256. After a loss the frames behind it
    // go out again one by one, so the damaged batches are kept short.
    struct Batch {
        int end;
        const char* damage;
    };
    constexpr Batch kBatches[] = { { 40, "corrupt 2\ndrop 2 acks\n" }, { 250, "" }, { 300, "corrupt 2\n" } };
    int next = 0;
    for (const auto& [end, damage] : kBatches) {
        std::string script = damage;
        for (; next < end; ++next)
            script += "send 13 "
                + ptyHex({ static_cast<std::uint8_t>(next >> 8), static_cast<std::uint8_t>(next) }) + "\n";
        peer->writeInput(script);
        const auto wanted = static_cast<std::size_t>(end);
        ASSERT_TRUE(client->pumpUntil([&] { return client->received.size() >= wanted; }))
            << client->received.size() << " received\n"
            << peer->output();
    }

    std::vector<std::string> sent;
    for (int n = 0; n < next; ++n)
        sent.push_back("13:" + ptyHex({ static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n) }));
    EXPECT_EQ(client->received, sent);
    EXPECT_EQ(client->context.nextExpected, next % 256);
    EXPECT_EQ(peerCorrupted(), 4);
}

TEST_F(MinPtyPeerTest, aResetFromThePeerEmptiesTheClientsQueueAndBothEndsStartAgainAt0)
{
    ASSERT_NO_FATAL_FAILURE(startLink());
    // The client expects the peer's sequence 2 next.
    peer->writeInput("send 9 01\nsend 9 02\n");
    ASSERT_TRUE(client->pumpUntil([&] { return client->received.size() == 2; })) << peer->output();

    // Ten frames the peer never takes, then its reset.
    ASSERT_NO_FATAL_FAILURE(step("drop 1000"));
    for (std::uint8_t n = 0; n < 10; ++n)
        ASSERT_TRUE(client->queue(8, { n }));
    ASSERT_TRUE(client->pumpUntil([&] { return peerEvents("dropped").size() >= 10; })) << peer->output();
    ASSERT_NO_FATAL_FAILURE(step("reset"));
    ASSERT_TRUE(client->pumpUntil([&] { return client->context.framesQueued == 0; })) << peer->output();
    EXPECT_EQ(client->context.windowEnd, 0);

    ASSERT_NO_FATAL_FAILURE(step("drop 0"));
    peer->writeInput("send 9 03\n");
    ASSERT_TRUE(client->queue(8, { 0x42 }));
    ASSERT_TRUE(client->pumpUntil([&] {
        return client->received.size() == 3 && client->context.framesQueued == 0;
    })) << peer->output();
    EXPECT_EQ(client->received.back(), "9:03");
    ASSERT_TRUE(waitForPeerLine(R"({"event":"frame","id":8,"seq":0,)")) << peer->output();
    // None of the ten discarded frames was sent again after the reset.
    EXPECT_EQ(peerFrames(), std::vector<std::string> { "8 0 42" });
}

// The client has sent a full window (sequence 0 to 15) of the 20 frames it
// holds, and the peer has dropped them all; then the peer acknowledges.
struct PtyAckRow {
    std::string name;
    std::string ack; // the peer's step
    std::uint8_t windowStart = 0; // afterwards
    std::uint8_t queued = 20;
    std::vector<int> resentAtOnce {}; // sequence numbers, in order
    std::uint32_t spurious = 0;
};

void PrintTo(const PtyAckRow& row, std::ostream* out)
{
    *out << row.name;
}

class MinPtyPeerAckTest : public MinPtyPeerTest, public ::testing::WithParamInterface<PtyAckRow> { };

TEST_P(MinPtyPeerAckTest, anAcknowledgementReleasesWhatItCoversAndWhatItAsksForGoesOutInTheSamePoll)
{
    const PtyAckRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startLink());
    ASSERT_NO_FATAL_FAILURE(step("drop 1000"));
    for (std::uint8_t n = 0; n < 20; ++n)
        ASSERT_TRUE(client->queue(4, { n, static_cast<std::uint8_t>(~n) }));
    ASSERT_TRUE(client->pumpUntil([&] { return client->context.windowEnd == 16; }));
    // Written before any resend, as new frames go first.
    const std::vector<PtyBytes> firstSent(client->written.begin(), client->written.begin() + 16);

    const std::uint32_t heardBefore = client->context.lastReceivedAnythingMs;
    // Polling on while the peer writes it: a resend's send time is the
    // previous poll's, so a long gap before this poll would let the timer
    // add a resend of its own.
    peer->writeInput(row.ack + "\n");
    // The peer sends nothing else, so the poll that completes its frame is
    // the last one when the context has heard a frame.
    ASSERT_TRUE(client->pumpUntil([&] { return client->context.lastReceivedAnythingMs != heardBefore; }))
        << peer->output();
    const PtyClient::Turn poll = client->turns.back();

    EXPECT_EQ(client->context.windowStart, row.windowStart);
    EXPECT_EQ(client->context.framesQueued, row.queued);
    EXPECT_EQ(client->context.spuriousAcks, row.spurious);
    if (row.resentAtOnce.empty())
        return;
    // After them at most one more frame: a new one, or the timer's resend.
    ASSERT_GE(poll.frames, row.resentAtOnce.size());
    EXPECT_LE(poll.frames, row.resentAtOnce.size() + 1);
    for (std::size_t n = 0; n < row.resentAtOnce.size(); ++n)
        EXPECT_EQ(ptyHex(client->written[poll.firstFrame + n]), ptyHex(firstSent[row.resentAtOnce[n]]))
            << "frame " << n << " of the poll";
}

std::vector<int> ptySequence(int from, int to)
{
    std::vector<int> numbers;
    for (int n = from; n < to; ++n)
        numbers.push_back(n);
    return numbers;
}

INSTANTIATE_TEST_SUITE_P(Acks, MinPtyPeerAckTest,
    ::testing::Values(
        PtyAckRow {
            .name = "asksForTheWholeWindowAgain", .ack = "ack 0 16", .resentAtOnce = ptySequence(0, 16) },
        // With two released, the window has room for a new frame after
        // the three.
        PtyAckRow { .name = "releasesTwoAndAsksForTheNextThree",
            .ack = "ack 2 5",
            .windowStart = 2,
            .queued = 18,
            .resentAtOnce = { 2, 3, 4 } },
        // Only frames already sent go again: the four queued behind the
        // window have no sequence number yet.
        PtyAckRow { .name = "asksForMoreThanWasSent", .ack = "ack 0 40", .resentAtOnce = ptySequence(0, 16) },
        PtyAckRow { .name = "releasesTheWholeWindow", .ack = "ack 16 16", .windowStart = 16, .queued = 4 },
        PtyAckRow { .name = "acknowledgesMoreThanWasSent", .ack = "ack 17 17", .spurious = 1 }),
    [](const ::testing::TestParamInfo<PtyAckRow>& info) { return info.param.name; });

} // namespace
