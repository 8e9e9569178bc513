// The administration script's file entries, called by scripts through the
// engine, on real files in a per-test directory; the file dialogs run on
// the virtual display and are answered through the modal hook.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include "GuiLoopTest.h"
#include "LimitedLog.h"
#include "LogCapture.h"
#include "ModalAnswerer.h"
#include "ScriptEngine.h"
#include "ScriptFileFunctions.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class ScriptFileFunctionsTest : public GuiLoopTest {
protected:
    // What a file dialog was shown with.
    struct Shown {
        wxString message;
        wxString fileName;
        wxString wildcard;
        long style;
    };

    void SetUp() override
    {
        GuiLoopTest::SetUp();
        files.registerEntries(engine);
        answerer = std::make_unique<ModalAnswerer>([this](wxDialog& dialog) {
            auto* chooser = dynamic_cast<wxFileDialog*>(&dialog);
            if (chooser == nullptr || choices.empty())
                return static_cast<int>(wxID_CANCEL);
            shown.push_back({ chooser->GetMessage(), chooser->GetFilename(), chooser->GetWildcard(),
                chooser->GetWindowStyle() });
            const std::string choice = choices.front();
            choices.pop_front();
            if (choice.empty())
                return static_cast<int>(wxID_CANCEL);
            const wxString path = wxString::FromUTF8(choice);
            chooser->SetPath(path);
            // The toolkit's file chooser takes the path in once it has
            // read the folder.
            EXPECT_TRUE(pumpUntil([&] { return chooser->GetPath() == path; }));
            return static_cast<int>(wxID_OK);
        });
    }

    void TearDown() override
    {
        answerer.reset();
        GuiLoopTest::TearDown();
    }

    // The user chooses the path in a save dialog, and the script keeps
    // what it got in a variable of that name.
    void choose(const std::string& variable, const fs::path& path)
    {
        // The toolkit's chooser takes a path only when there is a file.
        const bool missing = !fs::exists(fs::symlink_status(path));
        if (missing)
            writeFile(path, "");
        choices.push_back(path.string());
        const ScriptValue got
            = engine.evaluate("var " + variable + " = SelectFileForSave(\"\", \"*\")\n" + variable);
        if (missing)
            fs::remove(path);
        ASSERT_EQ(got.toString(), path.string());
    }

    // The script's result as text, or its error's description.
    std::string run(const std::string& script)
    {
        try {
            return engine.evaluate(script).toString();
        } catch (const ScriptError& error) {
            return "error: " + error.description();
        }
    }

    TempDir dir;
    ScriptEngine engine { ScriptFileFunctions::engineLimits() };
    ScriptFileFunctions files { nullptr };
    std::deque<std::string> choices; // a path, or empty for Cancel
    std::vector<Shown> shown;
    std::unique_ptr<ModalAnswerer> answerer;
};

TEST_F(ScriptFileFunctionsTest, appendFileWritesTheBytesOfItsHexDigits)
{
    struct Row {
        const char* name;
        std::string before {}; // empty: no file there
        const char* digits;
        const char* result;
        std::string after; // empty with result false: still no file
    };
    const Row rows[] = {
        { .name = "three bytes",
            .digits = "00ff7f",
            .result = "true",
            .after = std::string("\x00\xff\x7f", 3) },
        { .name = "an odd digit left out", .digits = "abc", .result = "true", .after = "\xab" },
        { .name = "nothing creates the file", .digits = "", .result = "true", .after = "" },
        { .name = "upper case as lower", .digits = "AB", .result = "true", .after = "\xab" },
        { .name = "at the end of what is there",
            .before = "x",
            .digits = "0a",
            .result = "true",
            .after = "x\n" },
        { .name = "not digits write nothing", .digits = "zz", .result = "false", .after = "" },
        { .name = "a bad digit after good ones",
            .before = "x",
            .digits = "00zz",
            .result = "false",
            .after = "x" },
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir / ("append" + std::to_string(n));
        if (!row.before.empty())
            writeFile(path, row.before);
        const std::string variable = "p" + std::to_string(n++);
        choose(variable, path);
        EXPECT_EQ(run("AppendFile(" + variable + ", \"" + row.digits + "\")"), row.result);
        const bool created = std::string(row.result) == "true" || !row.before.empty();
        ASSERT_EQ(fs::exists(path), created);
        if (created) {
            EXPECT_EQ(contentsOf(path), row.after);
        }
    }
}

TEST_F(ScriptFileFunctionsTest, appendFileReportsAWriteThatFails)
{
    const fs::path path = dir / "limited";
    writeFile(path, "12");
    choose("limited", path);
    // Files of this process may grow to 3 bytes: the write of two more
    // fails half-way (with the signal ignored, as an error).
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 3;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string result = run("AppendFile(limited, \"4142\")");
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, "false");
}

TEST_F(ScriptFileFunctionsTest, deleteFileRemovesOnlyARegularFile)
{
    const fs::path file = dir / "file";
    writeFile(file, "bytes");
    const fs::path missing = dir / "missing";
    const fs::path directory = dir / "directory";
    const fs::path link = dir / "link";
    choose("file", file);
    choose("missing", missing);
    choose("directory", directory);
    choose("link", link);
    // Put there after the user chose the paths.
    fs::create_directory(directory);
    writeFile(dir / "target", "kept");
    fs::create_symlink(dir / "target", link);

    EXPECT_EQ(run("DeleteFile(file)"), "true");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(run("DeleteFile(missing)"), "true");
    EXPECT_EQ(run("DeleteFile(directory)"), "true");
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_EQ(run("DeleteFile(link)"), "true");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contentsOf(dir / "target"), "kept");
}

TEST_F(ScriptFileFunctionsTest, getFileSizeAndGetFileDataReadWhatIsThere)
{
    writeFile(dir / "five", "12345");
    writeFile(dir / "two", "A\n");
    writeFile(dir / "empty", "");
    choose("five", dir / "five");
    choose("two", dir / "two");
    choose("empty", dir / "empty");
    choose("missing", dir / "missing");
    run("var calls = \"\"\ndef GetFileDataProgressCallback(percent) { calls += percent + \",\"; }");

    EXPECT_EQ(run("GetFileSize(five)"), "5");
    EXPECT_EQ(run("GetFileSize(missing)"), "0");
    // Two backslashes, x and two digits for every byte.
    EXPECT_EQ(run("GetFileData(two)"), "\\\\x41\\\\x0a");
    EXPECT_EQ(run("calls"), "0,");
    run("calls = \"\"");
    EXPECT_EQ(run("GetFileData(empty)"), "");
    EXPECT_EQ(run("GetFileData(missing)"), "");
    EXPECT_EQ(run("calls"), "") << "nothing read, no progress";
}

TEST_F(ScriptFileFunctionsTest, getFileDataReportsProgressBeforeEvery655350thByte)
{
    std::string bytes(1'000'000, '\0');
    for (std::size_t n = 0; n < bytes.size(); ++n)
        bytes[n] = static_cast<char>(n * 7);
    writeFile(dir / "big", bytes);
    choose("big", dir / "big");
    const std::string expected = [&] {
        std::string text;
        char digits[3];
        for (const char byte : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
            text += std::string("\\\\x") + digits;
        }
        return text;
    }();

    // With the callback: 0 before the first byte, 65 before byte 655350,
    // never 100.
    run("var calls = \"\"\ndef GetFileDataProgressCallback(percent) { calls += percent + \",\"; }");
    run("var withCallback = GetFileData(big)");
    EXPECT_EQ(run("calls"), "0,65,");
    EXPECT_TRUE(run("withCallback") == expected);

    // A callback that fails is not tried again in that call.
    ScriptEngine failing { ScriptFileFunctions::engineLimits() };
    files.registerEntries(failing);
    failing.evaluate("var tries = 0\ndef GetFileDataProgressCallback(percent) { ++tries; throw(\"no\"); }");
    EXPECT_TRUE(failing.evaluate("GetFileData(\"" + (dir / "big").string() + "\")").toString() == expected);
    EXPECT_EQ(failing.evaluate("tries").toString(), "1");

    // Without one: the same text.
    ScriptEngine without { ScriptFileFunctions::engineLimits() };
    files.registerEntries(without);
    EXPECT_TRUE(without.evaluate("GetFileData(\"" + (dir / "big").string() + "\")").toString() == expected);
}

TEST_F(ScriptFileFunctionsTest, aFilesTextMayBeGoneThroughBeyondTheStepLimit)
{
    writeFile(dir / "big", std::string(1'000'000, 'x'));
    choose("big", dir / "big");
    // Each copy of the 5,000,000-byte text costs 312,500 steps; eight are
    // granted.
    ScriptLimits tight;
    tight.maxSteps = 200'000;
    const std::string copies = "var a = TEXT\nvar b = a\nvar c = b + \"\"\nc.size()";
    const auto replaced = [&](const std::string& text) {
        std::string script = copies;
        script.replace(script.find("TEXT"), 4, text);
        return script;
    };

    ScriptEngine reading { ScriptFileFunctions::engineLimits(tight) };
    files.registerEntries(reading);
    EXPECT_EQ(
        reading.evaluate(replaced("GetFileData(\"" + (dir / "big").string() + "\")")).toString(), "5000000");
    // The grant lasts for that evaluation only.
    EXPECT_THROW(reading.evaluate("while (true) { }"), ScriptError);

    // The same text from elsewhere gets no more steps.
    ScriptEngine other { ScriptFileFunctions::engineLimits(tight) };
    other.registerFunction("sameText", [] { return std::string(5'000'000, 'x'); });
    EXPECT_THROW(other.evaluate(replaced("sameText()")), ScriptError);
}

// A script that reads its files in an endless loop, under the session's
// own limits: each file grants its steps once in the run, so the loop
// still reaches the step limit and the dialog can close.
TEST_F(ScriptFileFunctionsTest, readingFilesInAnEndlessLoopReachesTheStepLimit)
{
    constexpr std::size_t kFileBytes = 1'000'000;
    // A read's text costs a step per 16 bytes, and its first read in a
    // run grants eight times as many.
    constexpr std::uint64_t kReadCost = kFileBytes * ScriptFileFunctions::kTextBytesPerByte / 16;
    constexpr std::uint64_t kGrant = 8 * kReadCost;
    writeFile(dir / "one", std::string(kFileBytes, 'x'));
    writeFile(dir / "two", std::string(kFileBytes, 'y'));
    choose("one", dir / "one");
    choose("two", dir / "two");
    struct Row {
        const char* name;
        const char* loop;
        std::uint64_t files;
    };
    const Row rows[] = {
        { "one file", "while (true) { GetFileData(one); ++reads; }", 1 },
        { "two files in turn", "while (true) { GetFileData(one); ++reads; GetFileData(two); ++reads; }", 2 },
        { "from inside a function",
            "def readIt(p) { return GetFileData(p).size(); }\nwhile (true) { readIt(one); ++reads; }", 1 },
    };
    const std::uint64_t limit = ScriptFileFunctions::engineLimits().maxSteps;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run("var reads = 0");
        EXPECT_EQ(run(row.loop).rfind("error: evaluation exceeded the limit of", 0), 0U);
        const auto reads = std::stoull(run("reads"));
        EXPECT_GT(reads, 0U);
        EXPECT_LE(reads, (limit + row.files * kGrant) / kReadCost);
        // The next run starts afresh, with its own grant.
        EXPECT_EQ(run("GetFileData(one).size()"), std::to_string(kFileBytes * 5));
    }
}

TEST_F(ScriptFileFunctionsTest, theDialogsChooseWithTheirMessagesAndCancelGivesTheEmptyText)
{
    const fs::path chosen = dir / "firmware.bin";
    writeFile(chosen, "");
    choices = { chosen.string(), chosen.string(), "", "" };
    EXPECT_EQ(run("SelectFileForSave(\"firmware.bin\", \"Firmware (*.bin)|*.bin\")"), chosen.string());
    EXPECT_EQ(run("SelectFileForOpen(\"*.img\")"), chosen.string());
    EXPECT_EQ(run("SelectFileForSave(\"x\", \"*\")"), "");
    EXPECT_EQ(run("SelectFileForOpen(\"*\")"), "");
    ASSERT_EQ(shown.size(), 4U);
    EXPECT_EQ(shown[0].message, "Save File");
    EXPECT_EQ(shown[0].fileName, "firmware.bin");
    EXPECT_EQ(shown[0].wildcard, "Firmware (*.bin)|*.bin");
    EXPECT_EQ(shown[0].style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(shown[1].message, "Select File");
    EXPECT_EQ(shown[1].fileName, "");
    EXPECT_EQ(shown[1].wildcard, "*.img");
    EXPECT_EQ(shown[1].style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // A cancelled choice allows nothing.
    EXPECT_EQ(run("AppendFile(\"\", \"00\")"), "error: AppendFile refused \"\": the user did not choose it");
}

TEST_F(ScriptFileFunctionsTest, pathsTheUserDidNotChooseOrThatAreNoLongerFilesAreRefused)
{
    const fs::path neverChosen = dir / "never";
    writeFile(neverChosen, "secret");
    const fs::path replaced = dir / "replaced";
    writeFile(replaced, "was a file");
    const fs::path fifo = dir / "fifo";
    const fs::path overCap = dir / "overcap";
    choose("replaced", replaced);
    choose("fifo", fifo);
    choose("overCap", overCap);
    writeFile(dir / "elsewhere", "not yours");
    fs::remove(replaced);
    fs::create_symlink(dir / "elsewhere", replaced);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream(overCap, std::ios::binary);
    }
    fs::resize_file(overCap, ScriptFileFunctions::kMaxFileDataBytes + 1);

    struct Row {
        std::string script;
        std::string error;
    };
    const std::string never = "\"" + neverChosen.string() + "\"";
    const Row rows[] = {
        { "GetFileData(" + never + ")",
            "GetFileData refused \"" + neverChosen.string() + "\": the user did not choose it" },
        { "AppendFile(" + never + ", \"00\")",
            "AppendFile refused \"" + neverChosen.string() + "\": the user did not choose it" },
        { "DeleteFile(" + never + ")",
            "DeleteFile refused \"" + neverChosen.string() + "\": the user did not choose it" },
        { "GetFileSize(" + never + ")",
            "GetFileSize refused \"" + neverChosen.string() + "\": the user did not choose it" },
        { "GetFileData(replaced)", "GetFileData refused \"" + replaced.string() + "\": it is a link" },
        { "AppendFile(replaced, \"00\")", "AppendFile refused \"" + replaced.string() + "\": it is a link" },
        { "GetFileSize(replaced)", "GetFileSize refused \"" + replaced.string() + "\": it is a link" },
        { "GetFileData(fifo)", "GetFileData refused \"" + fifo.string() + "\": it is not a regular file" },
        { "AppendFile(fifo, \"00\")",
            "AppendFile refused \"" + fifo.string() + "\": it is not a regular file" },
        { "GetFileSize(fifo)", "GetFileSize refused \"" + fifo.string() + "\": it is not a regular file" },
        { "GetFileData(overCap)",
            "GetFileData refused \"" + overCap.string() + "\": it is larger than 134217728 bytes" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        // Each row's refusal as a first one: the log passes only a few
        // refusals of one kind a second.
        LimitedLog::limiter().forget();
        LogCapture log;
        EXPECT_EQ(run(row.script), "error: " + row.error);
        EXPECT_EQ(log.messages(wxLOG_Warning), std::vector<std::string> { row.error });
    }
    EXPECT_EQ(contentsOf(neverChosen), "secret");
    EXPECT_EQ(contentsOf(dir / "elsewhere"), "not yours");
    EXPECT_EQ(run("GetFileSize(overCap)"), "134217729");
    // The script may catch a refusal and go on.
    EXPECT_EQ(run("try { GetFileData(fifo) } catch (e) { \"caught\" }"), "caught");
}

TEST_F(ScriptFileFunctionsTest, sizesAreSixtyFourBitAndALargeSparseFileIsNotRead)
{
    const std::uint64_t allThirtyTwoBits = 4294967295ULL;
    const std::uint64_t fiveGiB = std::uint64_t { 5 } << 30;
    for (const std::uint64_t size : { allThirtyTwoBits, fiveGiB }) {
        const fs::path path = dir / ("sparse" + std::to_string(size));
        {
            std::ofstream(path, std::ios::binary);
        }
        fs::resize_file(path, size);
        const std::string variable = "s" + std::to_string(size);
        choose(variable, path);
        EXPECT_EQ(run("GetFileSize(" + variable + ")"), std::to_string(size));
        EXPECT_EQ(run("GetFileData(" + variable + ")"),
            "error: GetFileData refused \"" + path.string() + "\": it is larger than 134217728 bytes");
    }
}

} // namespace
