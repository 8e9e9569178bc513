#include "ServiceInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring> // for strerror
#include <memory>
#include <string>
#include <utility>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "AccountDatabase.h"
#include "CommandRunner.h"
#include "Language.h"
#include "LogFront.h"
#include "PrivilegedRunner.h"
#include "ServiceControl.h"

namespace {

const char* const kProductName = "Quorvane Client";
const char* const kServiceDisplayName = "Quorvane Client USB Sharing";
const char* const kConfigPlaceholder = "__CONFIG__";
constexpr mode_t kPlistMode = 0644;

// Each line ends with a line feed; the argument list's closing line starts
// with the placeholder, which becomes the "--config=" line or nothing.
// No document-type line: readers of property lists need none.
const char* const kPlistTemplate = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\">\n"
                                   "\t<dict>\n"
                                   "\t\t<key>Label</key><string>__LABEL__</string>\n"
                                   "\t\t<key>ProgramArguments</key>\n"
                                   "\t\t<array>\n"
                                   "\t\t\t<string>__PROGRAM__</string>\n"
                                   "\t\t\t<string>--log=__LOG__</string>\n"
                                   "\t\t\t<string>-n</string>\n"
                                   "__CONFIG__\t\t</array>\n"
                                   "\t\t<key>RunAtLoad</key>\n"
                                   "\t\t\t<true/>\n"
                                   "\t</dict>\n"
                                   "</plist>\n";

// The system's text of an error number; 0 too has one (a look-up that
// found nothing fails without an error). Main thread only, as every
// operation here.
wxString errorText(int error)
{
    return wxString::FromUTF8(std::strerror(error));
}

// "..., error %lu (%s)" filled with one error number.
wxString withError(const wxString& format, int error)
{
    return wxString::Format(format, static_cast<unsigned long>(error), errorText(error));
}

// The path is the user's text; "&" or "<" in it would otherwise end the
// string early and make the whole list unreadable to the service manager.
wxString escapeXml(const wxString& text)
{
    wxString escaped;
    for (const wxUniChar c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

std::string toSystemPath(const wxString& text)
{
    return std::string(text.fn_str());
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

ServiceInstaller::ServiceInstaller(const wxString& configPath, Output output, Environment environment)
    : configPath_(configPath)
    , output_(std::move(output))
    , environment_(std::move(environment))
{
    // The service starts in another folder than the one "-c" was typed in.
    if (!configPath_.empty()) {
        wxFileName absolute(configPath_);
        absolute.MakeAbsolute();
        configPath_ = absolute.GetFullPath();
    }
}

wxString ServiceInstaller::plistText(const wxString& configPath)
{
    wxString text = wxString::FromUTF8(kPlistTemplate);
    text.Replace("__LABEL__", kServiceLabel);
    text.Replace("__PROGRAM__", kDaemonProgram);
    text.Replace("__LOG__", kDaemonLogFile);
    const wxString configLine
        = configPath.empty() ? wxString() : "\t\t\t<string>--config=" + escapeXml(configPath) + "</string>\n";
    text.Replace(kConfigPlaceholder, configLine);
    return text;
}

bool ServiceInstaller::isSuperuser() const
{
    return environment_.isSuperuser ? environment_.isSuperuser() : geteuid() == 0;
}

bool ServiceInstaller::installService()
{
    const wxString executable = !environment_.executablePath.empty()
        ? environment_.executablePath
        : wxStandardPaths::Get().GetExecutablePath();
    const std::size_t at = executable.find(kBundleName);
    if (at == wxString::npos) {
        output_(wxString::Format("Error determining console path from \"%s\"", executable));
        return false;
    }
    const wxString bundle = executable.substr(0, at) + kBundleName;
    if (toSystemPath(bundle) != environment_.root.path(kInstalledBundle) && !copyBundle(bundle))
        return false;

    const std::string plist = environment_.root.path(kPlistPath);
    return writePlist(plist) && setOwnerAndMode(plist);
}

bool ServiceInstaller::copyBundle(const wxString& bundle)
{
    // Into the folder, as the bundle's own name: an existing installation
    // is brought up to date, not nested.
    const CommandResult copied
        = CommandRunner::run({ "cp", "-rp", toSystemPath(bundle), environment_.root.path("/Applications") });
    if (!copied.started) {
        output_(withError(
            wxString::Format("Failed calling cp, copying %s to Applications, error %%lu (%%s)", kProductName),
            copied.error));
        return false;
    }
    if (!copied.waited) {
        output_(
            withError(wxString::Format("Failed copying %s to Applications, error %%lu (%%s)", kProductName),
                copied.error));
        return false;
    }
    // A copy that stopped half way would leave the daemon pointing at a
    // program that is not (all) there.
    if (copied.exitStatus != 0) {
        output_(wxString::Format(
            "Failed copying %s to Applications, cp ended with status %d", kProductName, copied.exitStatus));
        return false;
    }
    return true;
}

bool ServiceInstaller::writePlist(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
    if (!file) {
        output_(withError("Failed creating launchd script, error %lu (%s)", errno));
        return false;
    }
    // The text outlives its UTF-8 form, which may live in the text itself.
    const wxString text = plistText(configPath_);
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const std::size_t written = std::fwrite(utf8.data(), 1, utf8.length(), file.get());
    // The bytes may sit in the stream's buffer until the close, so a full
    // disk shows only there.
    const bool closed = std::fclose(file.release()) == 0;
    if (written < utf8.length() || !closed) {
        output_(withError("Failed writing launchd script, error %lu (%s)", errno));
        return false;
    }
    return true;
}

bool ServiceInstaller::setOwnerAndMode(const std::string& path)
{
    const AccountDatabase accounts(environment_.root);
    int error = 0;
    const auto user = accounts.userId("root", &error);
    if (!user) {
        output_(withError(wxString::Format("Failed to get pwnam when installing %s service, error %%lu (%%s)",
                              kServiceDisplayName),
            error));
        return false;
    }
    const auto group = accounts.groupId("wheel", &error);
    if (!group) {
        output_(withError(wxString::Format("Failed to get grp when installing %s service, error %%lu (%%s)",
                              kServiceDisplayName),
            error));
        return false;
    }
    if (chown(path.c_str(), *user, *group) != 0) {
        output_(
            withError(wxString::Format("chown root:wheel failed when installing %s service, error %%lu (%%s)",
                          kServiceDisplayName),
                errno));
        return false;
    }
    if (chmod(path.c_str(), kPlistMode) != 0) {
        output_(withError(wxString::Format("chmod 644 failed when installing %s service, error %%lu (%%s)",
                              kServiceDisplayName),
            errno));
        return false;
    }
    return true;
}

void ServiceInstaller::startService()
{
    if (!isSuperuser()) {
        output_("Please run with sudo");
        return;
    }
    ServiceControl control(environment_.root);
    const CommandResult loaded = control.run({ "load", "-w", kPlistPath });
    if (!loaded.started) {
        output_(withError("Failed to execute launchctl, error %lu (%s)", loaded.error));
        return;
    }
    if (loaded.exitStatus != 0) {
        output_(withError(
            wxString::Format("Failed to start the %s service, error %%lu (%%s)", kServiceDisplayName),
            loaded.error));
        return;
    }
    output_(wxString::Format(translate("SERVICE_INSTALL_SUCCESS"), kServiceDisplayName));
}

bool ServiceInstaller::stopService()
{
    if (!isSuperuser()) {
        output_("Please run with sudo");
        return false;
    }
    ServiceControl control(environment_.root);
    const CommandResult unloaded = control.run({ "unload", "-w", kPlistPath });
    if (!unloaded.started) {
        output_(withError("Failed to execute launchctl unload, error %lu (%s)", unloaded.error));
        return false;
    }
    if (unloaded.exitStatus != 0) {
        output_(withError(
            wxString::Format("Failed to stop the %s service, error %%lu (%%s)", kServiceDisplayName),
            unloaded.error));
        return false;
    }
    return true;
}

void ServiceInstaller::removeServicePlist()
{
    const std::string path = environment_.root.path(kPlistPath);
    // A list that is already gone is as removed as it gets; any other
    // failure leaves the daemon installed and must not read as success.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        QV_LOG_ERROR("File '%s' couldn't be removed, error %lu (%s)", path, static_cast<unsigned long>(error),
            errorText(error));
        output_(withError(
            wxString::Format("Failed to remove the %s service, error %%lu (%%s)", kServiceDisplayName),
            error));
        return;
    }
    output_(wxString::Format(translate("SUCCESS_REMOVE_SERVICE"), kServiceDisplayName));
}

CommandResult ServiceInstaller::startInstallWithPrivileges(
    const wxString& executablePath, const wxString& configPath)
{
    return PrivilegedRunner::start({ toSystemPath(executablePath), "-i", "-c", toSystemPath(configPath) });
}

CommandResult ServiceInstaller::startUninstallWithPrivileges(const wxString& executablePath)
{
    return PrivilegedRunner::start({ toSystemPath(executablePath), "-u" });
}

CommandResult ServiceInstaller::startRestartWithPrivileges(const wxString& executablePath)
{
    return PrivilegedRunner::start({ toSystemPath(executablePath), "-w" });
}
