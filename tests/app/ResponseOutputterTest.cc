/*
 * Checks where responseOutputter sends its text: to the redirect file if one is set, to the log if
 * that file cannot be opened, and to standard error in the cases without a redirect. The tests set
 * the mode fields of the fixture's application, call the method and read back what arrived.
 * Standard error belongs to the whole process, so CapturedStandardError swaps it for one case at a
 * time and puts it back before the next.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "LocalApplication.h"
#include "LogCapture.h"
#include "ReadFile.h"
#include "TempDir.h"

namespace {

// Standard error of this process, caught in a file for as long as it lives.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::filesystem::path& file)
        : file_(file)
    {
        // Text still buffered belongs to the old target and has to leave before the descriptor
        // changes.
        std::fflush(stderr);
        // This duplicate keeps the old target reachable, since dup2 closes what descriptor 2
        // referred to.
        saved_ = dup(STDERR_FILENO);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CapturedStandardError() { restore(); }
    std::string text()
    {
        // Restoring first flushes the stream into the file, so the read sees everything. It also
        // ends the capture: later output is not caught.
        restore();
        return readFile(file_);
    }

private:
    void restore()
    {
        // Both text() and the destructor come here; -1 marks that the descriptor is already back.
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

class ResponseOutputterTest : public ::testing::Test {
protected:
    TempDir dir;
    LocalApplication app { wxTheApp };
};

TEST_F(ResponseOutputterTest, redirectFileReceivesTheMessageAndOneLineFeedInEveryForm)
{
    struct Case {
        const char* name;
        bool serviceMode;
        const char* controlCommand;
        const char* message;
        const char* expected;
    };
    // The file gets a line feed even after a message that ends in one, so "OK\n" becomes "OK\n\n".
    // On standard error "started\n" stays as it is.
    const Case cases[] = {
        { "windowed", false, "", "Installed", "Installed\n" },
        { "serviceMode", true, "", "Installed", "Installed\n" },
        { "controlCommand", false, "LIST", "OK\n", "OK\n\n" },
        { "utf8", true, "", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / (std::string(c.name) + ".txt");
        std::ofstream(file) << "old contents that must go";
        app.redirectPath = file.string();
        app.serviceMode = c.serviceMode;
        app.controlCommand = c.controlCommand;
        CapturedStandardError standardError(dir / "stderr.txt");
        app.responseOutputter(wxString::FromUTF8(c.message));
        EXPECT_EQ(readFile(file), c.expected);
        EXPECT_EQ(standardError.text(), "");
    }
}

TEST_F(ResponseOutputterTest, redirectFileThatCannotBeOpenedSendsTheMessageToTheLog)
{
    LogCapture log;
    // The folder "missing" is never created, so the file cannot be opened for writing.
    app.redirectPath = (dir / "missing" / "out.txt").string();
    app.serviceMode = true;
    app.responseOutputter("Quorvane Client cannot be started");
    EXPECT_EQ(log.messages(wxLOG_Info), std::vector<std::string>({ "Quorvane Client cannot be started" }));
}

TEST_F(ResponseOutputterTest, withoutRedirectServiceModeAndControlCommandWriteToStandardError)
{
    struct Case {
        const char* name;
        bool serviceMode;
        const char* controlCommand;
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        { "serviceAddsLineFeed", true, "", "started", "started\n" },
        { "serviceKeepsItsLineFeed", true, "", "started\n", "started\n" },
        { "controlCommand", false, "VERSION", "5.9.8", "5.9.8\n" },
        { "percentIsText", false, "X", "100%s done", "100%s done\n" },
        // The one-shot service actions run in the console application,
        // which has no window to show a message in.
        { "consoleApplication", false, "", "Successfully removed", "Successfully removed\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.serviceMode = c.serviceMode;
        app.controlCommand = c.controlCommand;
        CapturedStandardError standardError(dir / "stderr.txt");
        app.responseOutputter(c.message);
        EXPECT_EQ(standardError.text(), c.expected);
    }
}

} // namespace
