/*
 * Drives the file, memory and system log targets and checks what they put out. File targets get a
 * fixed clock, so whole lines can be compared. Some tests call the record handler directly through
 * Exposed; others make the target active and log through the toolkit's macros, which brings in its
 * handling of worker threads. Message boxes, clearing and stored records travel over the bus, so
 * these tests run the event loop with pumpUntil before checking. The system log test works in a
 * forked child that reports back through a pipe.
 */
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sched.h>
#include <thread>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ChildEndingLine.h"
#include "FileCustomLog.h"
#include "Language.h"
#include "LogItemEvent.h"
#include "MemoryCustomLog.h"
#include "MessageBoxEvent.h"
#include "PosixEventLog.h"
#include "ReadFile.h"
#include "TempDir.h"
#include "WxLoopTest.h"

namespace {

// Serves as the clock of the file targets: 1 March 2024, 17:05:09, which the expected lines show
// as 2024-03-01 17:05:09.
wxDateTime fixedTime()
{
    return wxDateTime(1, wxDateTime::Mar, 2024, 17, 5, 9);
}

// The targets' record handler, callable directly so a test can give any
// level without the toolkit's filtering.
template <class Target> class Exposed : public Target {
public:
    using Target::DoLogRecord;
    using Target::Target;
};

// Makes a target the active one for the time of a test.
class ActiveTarget {
public:
    // SetActiveTarget returns the target it replaces, which the destructor installs again. The
    // guard never deletes the new target; tests that created it with new take it back with
    // SetActiveTarget(nullptr) and delete it before the guard's destructor runs.
    explicit ActiveTarget(wxLog* target)
        : previous_(wxLog::SetActiveTarget(target))
    {
    }
    ~ActiveTarget() { wxLog::SetActiveTarget(previous_); }

private:
    wxLog* previous_;
};

// Keeps a copy of each received box in order of arrival. An event without a readable payload adds
// nothing, and Skip lets other handlers still see the event.
struct MessageBoxes {
    void handle(wxThreadEvent& event)
    {
        if (auto box = Bus::payload<MessageBoxEvent>(event))
            received.push_back(*box);
        event.Skip();
    }
    std::vector<MessageBoxEvent> received;
};

class FileCustomLogTest : public WxLoopTest {
protected:
    TempDir dir;
    // The initializer uses dir, so dir has to stay declared first; members are initialized in
    // declaration order.
    std::filesystem::path file = dir / "client.log";
};

TEST_F(FileCustomLogTest, writesTheStartLineAndOneTaggedLinePerRecord)
{
    struct Row {
        wxLogLevel level;
        const char* expected;
    };
    const Row rows[] = {
        { wxLOG_Error, "2024-03-01 17:05:09 ERROR :Failed to base64 decode uuid (x)\n" },
        { wxLOG_Warning, "2024-03-01 17:05:09 WARN  :Failed to base64 decode uuid (x)\n" },
        { wxLOG_Message, "2024-03-01 17:05:09 INFO  :Failed to base64 decode uuid (x)\n" },
        { wxLOG_Status, "2024-03-01 17:05:09 INFO  :Failed to base64 decode uuid (x)\n" },
        { wxLOG_Info, "2024-03-01 17:05:09 INFO  :Failed to base64 decode uuid (x)\n" },
        { wxLOG_User, "2024-03-01 17:05:09 INFO  :Failed to base64 decode uuid (x)\n" },
    };
    std::string expected = "2024-03-01 17:05:09 INFO  :Log Started\n";
    {
        Exposed<FileCustomLog> target(wxString(file.string()), &fixedTime);
        for (const Row& row : rows) {
            target.DoLogRecord(row.level, "Failed to base64 decode uuid (x)", wxLogRecordInfo());
            expected += row.expected;
        }
        target.DoLogRecord(
            wxLOG_Message, wxString::FromUTF8("Gerät \xE2\x9C\x93 verbunden"), wxLogRecordInfo());
        expected += "2024-03-01 17:05:09 INFO  :Gerät \xE2\x9C\x93 verbunden\n";
        // Each line is on the disk before the call returns.
        EXPECT_EQ(readFile(file), expected);
    }
    EXPECT_EQ(readFile(file), expected);
}

TEST_F(FileCustomLogTest, createsTheFileReadableOnlyByOwnerAndGroup)
{
    // With an empty umask the mode the target asks for reaches the file unchanged; a mask of 077
    // would turn 0640 into 0600. The umask belongs to the whole process, so it is put back before
    // a failed check can leave the test.
    const mode_t old = umask(0);
    {
        FileCustomLog target(wxString(file.string()), &fixedTime);
    }
    umask(old);
    struct stat info { };
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(FileCustomLogTest, anExistingFileKeepsItsContentAndGetsANewStartLine)
{
    // The temporary stream is destroyed at the end of the statement, so the text is in the file
    // before the target opens it.
    std::ofstream(file) << "earlier line\n";
    {
        FileCustomLog target(wxString(file.string()), &fixedTime);
    }
    EXPECT_EQ(readFile(file), "earlier line\n2024-03-01 17:05:09 INFO  :Log Started\n");
}

TEST_F(FileCustomLogTest, anUnopenablePathTellsTheUserAndFallsBackToStandardError)
{
    MessageBoxes boxes;
    BusBindings bindings;
    bindings.bind(BUS_DISPLAY_SINGLE_MESSAGE_BOX, &MessageBoxes::handle, &boxes);
    // The directory is not created, so opening fails with error 2 (ENOENT), the number expected in
    // the message.
    const std::string path = (dir / "missing" / "client.log").string();

    Exposed<FileCustomLog> target(wxString(path), &fixedTime);
    ASSERT_TRUE(pumpUntil([&] { return boxes.received.size() == 1; }));
    EXPECT_EQ(boxes.received[0].message, wxString("The log file " + path + " cannot be opened (2)"));
    EXPECT_EQ(boxes.received[0].style, 516);

    testing::internal::CaptureStderr();
    target.DoLogRecord(wxLOG_Error, "still reported", wxLogRecordInfo());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "2024-03-01 17:05:09 ERROR :still reported\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A reopening after a clearing speaks the current language; whatever
// placeholders the translation holds, the error number is never read as a
// text argument.
TEST_F(FileCustomLogTest, aFailedReopeningIsReportedInTheCurrentLanguage)
{
    MessageBoxes boxes;
    BusBindings bindings;
    bindings.bind(BUS_DISPLAY_SINGLE_MESSAGE_BOX, &MessageBoxes::handle, &boxes);
    const std::filesystem::path logDir = dir / "logs";
    std::filesystem::create_directory(logDir);
    const std::string path = (logDir / "client.log").string();
    FileCustomLog target(wxString(path), &fixedTime);

    const wxString previous = currentLanguage();
    // Set after construction, so the French text can come from the reopening alone, and kept until
    // the box has arrived, since the message may be built while the loop runs.
    setCurrentLanguage("FR-FR");
    std::filesystem::remove_all(logDir);
    Bus::post(BUS_CLEAR_LOG);
    ASSERT_TRUE(pumpUntil([&] { return boxes.received.size() == 1; }));
    setCurrentLanguage(previous);
    EXPECT_EQ(boxes.received[0].message,
        wxString::FromUTF8("Impossible d'ouvrir le fichier journal " + path + " (2)"));
}

TEST_F(FileCustomLogTest, clearingLeavesOnlyANewStartLine)
{
    auto* target = new FileCustomLog(wxString(file.string()), &fixedTime);
    ActiveTarget active(target);
    wxLogMessage("one");
    wxLogError("two");
    ASSERT_NE(readFile(file).find("ERROR :two"), std::string::npos);

    Bus::post(BUS_CLEAR_LOG);
    ASSERT_TRUE(pumpUntil([&] { return readFile(file) == "2024-03-01 17:05:09 INFO  :Log Started\n"; }));
    wxLogMessage("after");
    EXPECT_EQ(readFile(file), "2024-03-01 17:05:09 INFO  :Log Started\n2024-03-01 17:05:09 INFO  :after\n");
    delete wxLog::SetActiveTarget(nullptr);
}

TEST_F(FileCustomLogTest, recordsOfOtherThreadsReachTheFileInTheirOrder)
{
    auto* target = new FileCustomLog(wxString(file.string()), &fixedTime);
    ActiveTarget active(target);
    // The toolkit buffers records of other threads until the main thread flushes them, so the file
    // is checked while the loop below runs. The join puts all twenty in the buffer first.
    std::thread([] {
        for (int i = 0; i < 20; ++i)
            wxLogMessage("worker %d", i);
    }).join();

    ASSERT_TRUE(pumpUntil([&] { return readFile(file).find("worker 19") != std::string::npos; }));
    const std::string text = readFile(file);
    std::size_t position = 0;
    for (int i = 0; i < 20; ++i) {
        // Searching from the previous match proves the order. The line feed in the pattern keeps
        // worker 1 from matching worker 10 to worker 19.
        const std::size_t next = text.find(wxString::Format("INFO  :worker %d\n", i).utf8_string(), position);
        ASSERT_NE(next, std::string::npos) << i;
        position = next;
    }
    delete wxLog::SetActiveTarget(nullptr);
}

using MemoryCustomLogTest = WxLoopTest;

TEST_F(MemoryCustomLogTest, storesAndForwardsEveryRecordAndClearsOnRequest)
{
    struct Viewer {
        void handleItem(wxThreadEvent& event)
        {
            if (auto item = Bus::payload<LogItemEvent>(event))
                lines.push_back(item->message);
            event.Skip();
        }
        void handleCleared(wxThreadEvent& event)
        {
            ++cleared;
            event.Skip();
        }
        std::vector<wxString> lines;
        int cleared = 0;
    } viewer;
    BusBindings bindings;
    bindings.bind(BUS_LOG_ITEM, &Viewer::handleItem, &viewer);
    bindings.bind(BUS_LOG_CLEARED, &Viewer::handleCleared, &viewer);

    auto* target = new MemoryCustomLog;
    ActiveTarget active(target);
    wxLogError("first %d", 1);
    std::thread([] { wxLogMessage("from a worker"); }).join();
    ASSERT_TRUE(pumpUntil([&] { return viewer.lines.size() == 2; }));
    EXPECT_EQ(viewer.lines, (std::vector<wxString> { "first 1", "from a worker" }));
    const std::vector<LogItem> items = target->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].level, wxLOG_Error);
    // The macro records the calling function's name, and googletest puts a test's body in a method
    // named TestBody.
    EXPECT_STREQ(items[0].info.func, "TestBody");

    Bus::post(BUS_CLEAR_LOG);
    ASSERT_TRUE(pumpUntil([&] { return viewer.cleared == 1; }));
    EXPECT_TRUE(target->items().empty());
    delete wxLog::SetActiveTarget(nullptr);
}

// syslog() writes to /dev/log. The child process gets a private mount
// namespace with an empty /dev, binds its own datagram socket there and
// reads what the target sends: the real library path, no stand-in.
TEST(PosixEventLogTest, sendsEachRecordToTheSystemLogAtAlertPriority)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The mounts and the namespace change stay in the child, so the test process keeps its own
    // /dev.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // Sends the name of the failed step to the parent, whose assertion prints it. _exit leaves
        // without running the exit handlers or flushing the stream buffers copied from the parent.
        auto fail = [&](const char* what) {
            (void)!write(pipeFds[1], what, std::strlen(what));
            _exit(1);
        };
        if (unshare(CLONE_NEWNS) != 0)
            fail("unshare");
        // A new namespace can still share mount events with the one it was copied from; making the
        // whole tree private keeps the tmpfs below from appearing over the host's /dev.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("make mounts private");
        if (mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
            fail("mount tmpfs on /dev");
        const int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("bind /dev/log");
        // After five seconds without a datagram recv returns -1, so a silent target ends in a
        // failure and not in a hang.
        timeval limit { 5, 0 };
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

        {
            Exposed<PosixEventLog> target;
            target.DoLogRecord(wxLOG_Message, wxString::FromUTF8("Gerät verbunden"), wxLogRecordInfo());
        }
        char datagram[512] = {};
        const ssize_t size = recv(receiver, datagram, sizeof datagram - 1, 0);
        if (size <= 0)
            fail("nothing received");
        (void)!write(pipeFds[1], datagram, static_cast<std::size_t>(size));
        _exit(0);
    }
    // Without this the read loop would never see the end of the pipe, since the parent itself
    // would still hold a write end. Reading to the end before waitpid also keeps the child from
    // blocking on a full pipe.
    close(pipeFds[1]);
    std::string received;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        writeChildEndedBySignal("the forked syslog receiver", child, WTERMSIG(status));
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kSanitizerReportStatus)
        writeChildReportedBySanitizer(
            "the forked syslog receiver", child, kSanitizerReportStatus, received);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << received;

    // Alert priority (1) in facility value 0.
    EXPECT_EQ(received.rfind("<1>", 0), 0u) << received;
    // The C library puts a time stamp between the priority and the tag, so the start and the end
    // are compared separately.
    const std::string tail = "Quorvane Client: Gerät verbunden";
    ASSERT_GE(received.size(), tail.size());
    EXPECT_EQ(received.substr(received.size() - tail.size()), tail) << received;
}

} // namespace
