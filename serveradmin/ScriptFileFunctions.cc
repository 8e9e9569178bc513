#include "ScriptFileFunctions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring> // for std::strerror
#include <stdexcept>
#include <vector>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/strconv.h> // for wxConvLibc

#include "LimitedLog.h"
#include "ScriptAPI.h"
#include "ScriptEngine.h"
#include "ScriptInterpreter.h"
#include "ScriptMeterScope.h"

namespace {

constexpr const char* kProgressCallback = "GetFileDataProgressCallback";
// What a script may put around a file's text in one string: the limit an
// engine has by default for any string.
constexpr std::size_t kCommandRoom = std::size_t { 1 } << 20;
// Times a script may store, cut up or send the text GetFileData gives it
// beyond its own step limit: strings cost steps by their size, and a
// large file's text would otherwise use up the limit the first time it
// is stored. A script that reads no file keeps its limit as it is.
constexpr std::uint64_t kTextCopiesGranted = 8;
constexpr std::uint64_t kStringBytesPerStep = 16;

std::string fromToolkit(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.mb_str(wxConvLibc);
    return std::string(bytes.data(), bytes.length());
}

wxString toToolkit(const std::string& bytes)
{
    return wxString(bytes.c_str(), wxConvLibc, bytes.size());
}

// The path as a log line shows it, also when it is not UTF-8.
wxString shownPath(const std::string& path)
{
    const wxString text = wxString::FromUTF8(path.data(), path.size());
    return text.empty() ? wxString::From8BitData(path.data(), path.size()) : text;
}

[[noreturn]] void refuse(const char* entry, const wxString& path, const std::string& why)
{
    QV_LOG_LIMITED_WARNING(
        "administration script", "%s refused \"%s\": %s", entry, path, wxString::FromUTF8(why));
    throw std::runtime_error(std::string(entry) + " refused \"" + path.utf8_string() + "\": " + why);
}

// A regular file, or nothing at all (a missing path, or one whose status
// cannot be read: errno tells which). What is neither is refused.
bool regularOrMissing(const char* entry, const wxString& path, struct stat& status)
{
    if (::lstat(path.fn_str(), &status) != 0)
        return false;
    if (S_ISLNK(status.st_mode))
        refuse(entry, path, "it is a link");
    if (!S_ISREG(status.st_mode))
        refuse(entry, path, "it is not a regular file");
    return true;
}

// Opens without following a link and without waiting on a special file,
// and checks the type of what it opened: the path may have changed since
// it was looked at. -1 with errno when it cannot be opened.
int openRegular(const char* entry, const wxString& path, int flags, struct stat& status)
{
    const int fd = ::open(path.fn_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP)
            refuse(entry, path, "it is a link");
        if (errno == EISDIR || errno == ENXIO)
            refuse(entry, path, "it is not a regular file");
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        refuse(entry, path, "it is not a regular file");
    }
    return fd;
}

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends "\\xNN" for every byte.
void appendText(std::string& out, const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + count * ScriptFileFunctions::kTextBytesPerByte);
    char* to = out.data() + at;
    for (std::size_t n = 0; n < count; ++n) {
        *to++ = '\\';
        *to++ = '\\';
        *to++ = 'x';
        *to++ = kDigits[bytes[n] >> 4];
        *to++ = kDigits[bytes[n] & 0x0F];
    }
}

} // namespace

ScriptFileFunctions::ScriptFileFunctions(wxWindow* parentWindow, const NestedLoopGuard* session)
    : parentWindow_(parentWindow)
    , session_(session)
{
}

ScriptLimits ScriptFileFunctions::engineLimits(ScriptLimits limits)
{
    const std::size_t largestText = kMaxFileDataBytes * kTextBytesPerByte + kCommandRoom;
    limits.maxStringBytes = std::max(limits.maxStringBytes, largestText);
    limits.maxLiveBytes = std::max(limits.maxLiveBytes, largestText + kScriptDataRoom);
    return limits;
}

void ScriptFileFunctions::registerEntries(ScriptEngine& engine)
{
    engine.registerFunction("AppendFile", &ScriptFileFunctions::appendFile, this);
    engine.registerFunction("DeleteFile", &ScriptFileFunctions::deleteFile, this);
    engine.registerFunction("SelectFileForSave", &ScriptFileFunctions::selectFileForSave, this);
    engine.registerFunction("SelectFileForOpen", &ScriptFileFunctions::selectFileForOpen, this);
    engine.registerFunction("GetFileSize", &ScriptFileFunctions::getFileSize, this);
    // The entry lives in the engine, so the engine outlives every call.
    engine.registerFunction(
        "GetFileData", [this, &engine](const std::string& path) { return getFileData(engine, path); });
}

wxString ScriptFileFunctions::chosenPath(const char* entry, const std::string& path) const
{
    const auto found = chosenPaths_.find(path);
    if (found == chosenPaths_.end())
        refuse(entry, shownPath(path), "the user did not choose it");
    return found->second;
}

bool ScriptFileFunctions::appendFile(const std::string& path, const std::string& digits)
{
    const wxString file = chosenPath("AppendFile", path);
    struct stat status { };
    static_cast<void>(regularOrMissing("AppendFile", file, status));
    // A final digit without its pair is left out, but it must be a digit
    // all the same: anything else is not the text of bytes.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return hexValue(c) >= 0; }))
        return false;
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<std::uint8_t>(hexValue(digits[2 * k]) << 4 | hexValue(digits[2 * k + 1]));

    const int fd = openRegular("AppendFile", file, O_WRONLY | O_APPEND | O_CREAT, status);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    // A close can report a write that failed late (a full disk over NFS).
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

bool ScriptFileFunctions::deleteFile(const std::string& path)
{
    const wxString file = chosenPath("DeleteFile", path);
    struct stat status { };
    if (::lstat(file.fn_str(), &status) != 0)
        return errno == ENOENT;
    // A directory, a link, a special file: left as it is.
    if (!S_ISREG(status.st_mode))
        return true;
    // Removing a name never follows a link, should one be put there now.
    return ::unlink(file.fn_str()) == 0;
}

std::string ScriptFileFunctions::choose(
    const wxString& message, const wxString& defaultName, const wxString& wildcard, long style)
{
    ScriptAPI::refuseWhenQuitting(session_, "a file dialog");
    wxFileDialog dialog(parentWindow_, message, wxEmptyString, defaultName, wildcard, style);
    int answer = wxID_CANCEL;
    {
        // The dialog's own loop runs the rest of the program, whose
        // memory is not the script's to count.
        const ScriptMeterScope outside(nullptr);
        answer = dialog.ShowModal();
    }
    ScriptAPI::refuseWhenQuitting(session_, "a file dialog");
    if (answer == wxID_CANCEL)
        return std::string();
    const wxString path = dialog.GetPath();
    std::string given = fromToolkit(path);
    if (!given.empty())
        chosenPaths_[given] = path;
    return given;
}

std::string ScriptFileFunctions::selectFileForSave(
    const std::string& defaultName, const std::string& wildcard)
{
    return choose(
        "Save File", toToolkit(defaultName), toToolkit(wildcard), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
}

std::string ScriptFileFunctions::selectFileForOpen(const std::string& wildcard)
{
    return choose("Select File", wxEmptyString, toToolkit(wildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
}

std::uint64_t ScriptFileFunctions::getFileSize(const std::string& path)
{
    const wxString file = chosenPath("GetFileSize", path);
    struct stat status { };
    if (!regularOrMissing("GetFileSize", file, status))
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::string ScriptFileFunctions::getFileData(ScriptEngine& engine, const std::string& path)
{
    const wxString file = chosenPath("GetFileData", path);
    struct stat status { };
    if (!regularOrMissing("GetFileData", file, status))
        return std::string();
    const int fd = openRegular("GetFileData", file, O_RDONLY, status);
    if (fd < 0)
        return std::string();
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > kMaxFileDataBytes) {
        ::close(fd);
        refuse("GetFileData", file, "it is larger than " + std::to_string(kMaxFileDataBytes) + " bytes");
    }
    // The text is a string the script gets: it costs what any string of
    // its size costs, and the engine's limits hold for it; the script may
    // then go through it a few times. Once a run for each file: grants
    // that added up with every call would let a loop that reads the file
    // again and again outrun the step limit, and the dialog could never
    // close. The grant comes first, as the charge of the text is one of
    // the copies it pays for: a file's text costs more steps than the
    // limit alone holds from 16 MiB on.
    const std::uint64_t textBytes = size * kTextBytesPerByte;
    ScriptInterpreter& interpreter = engine.interpreter();
    std::uint64_t& grantedIn = grantRuns_[path];
    if (grantedIn != interpreter.run()) {
        grantedIn = interpreter.run();
        interpreter.grantSteps(kTextCopiesGranted * (textBytes / kStringBytesPerStep));
    }
    interpreter.chargeString(textBytes);

    std::vector<std::uint8_t> bytes(size);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            QV_LOG_LIMITED_WARNING(
                "administration script", "GetFileData could not read \"%s\": %s", file, std::strerror(error));
            throw std::runtime_error(
                "GetFileData could not read \"" + file.utf8_string() + "\": " + std::strerror(error));
        }
        if (n == 0)
            break; // the file shrank: only what is there
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);

    std::string text;
    text.reserve(got * kTextBytesPerByte);
    bool progressEnabled = true;
    for (std::size_t at = 0; at < got; at += kProgressInterval) {
        // The dialog stays responsive, and the script can show how far
        // the reading has come.
        ScriptAPI::refuseWhenQuitting(session_, "GetFileData");
        if (wxTheApp != nullptr) {
            const ScriptMeterScope outside(nullptr);
            wxTheApp->Yield(true);
        }
        ScriptAPI::refuseWhenQuitting(session_, "GetFileData");
        if (progressEnabled) {
            const auto percent
                = static_cast<unsigned>(static_cast<double>(at) * 100.0 / static_cast<double>(got));
            try {
                static_cast<void>(engine.function(kProgressCallback)(std::to_string(percent)));
            } catch (const ScriptError& error) {
                // A limit reached is the end of the script, not of the
                // progress calls alone.
                if (error.fatal())
                    throw;
                progressEnabled = false;
            } catch (const std::exception&) {
                progressEnabled = false;
            }
        }
        appendText(text, bytes.data() + at, std::min<std::size_t>(kProgressInterval, got - at));
    }
    return text;
}
