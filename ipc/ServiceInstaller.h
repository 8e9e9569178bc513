#pragma once

#include <functional>

#include <wx/string.h>

#include "CommandResult.h"
#include "ServiceEnvironment.h"

// Installs the client as a background service of the system's service
// manager, loads it, unloads it and removes it: the application bundle is
// copied to "/Applications", a launch daemon's property list written to
// "/Library/LaunchDaemons" (owned by root:wheel, mode 0644) that starts the
// program with "-n" at load, and the service manager told to load or unload
// it.
//
// The operations are the one-shot actions "-i", "-u" and "-w" of a process
// without a main loop; every message goes to the output given (the
// application's response outputter), and every failure ends the operation
// with its message, leaving in place what was already done. Main thread.
//
// A running windowed client or service front end does not call these
// itself: it starts the program with "-i", "-u" or "-w" through the
// administrator runner (the start...WithPrivileges helpers below).
class ServiceInstaller {
public:
    using Output = std::function<void(const wxString&)>;

    using Environment = ServiceEnvironment;

    // The job's label, a reverse-domain name, which also names its file.
    static constexpr const char* kServiceLabel = "com.quorvane.client";
    // Where the property list lives, as the system sees it.
    static constexpr const char* kPlistPath = "/Library/LaunchDaemons/com.quorvane.client.plist";
    static constexpr const char* kBundleName = "QuorvaneUniversal.app";
    static constexpr const char* kInstalledBundle = "/Applications/QuorvaneUniversal.app";
    static constexpr const char* kDaemonProgram
        = "/Applications/QuorvaneUniversal.app/Contents/MacOS/QuorvaneUniversal";
    static constexpr const char* kDaemonLogFile = "/var/log/qvclient_service.log";

    // configPath: the configuration file the service is to use; empty for
    // its default one. A relative path is taken from the current folder.
    ServiceInstaller(const wxString& configPath, Output output, Environment environment = {});

    // Copies the bundle (unless running from the installed one) and writes
    // the property list with its owner and mode. The caller has made sure
    // that no instance runs and that this is the superuser; on success it
    // calls startService.
    [[nodiscard]] bool installService();
    // Loads the daemon ("load -w") and says whether that worked.
    void startService();
    // Unloads the daemon ("unload -w"); true when it was unloaded. Says
    // nothing on success.
    [[nodiscard]] bool stopService();
    // Deletes the property list and says so; a list that cannot be deleted
    // is reported as that, not as removed.
    void removeServicePlist();

    // The property list's text for a configuration path (empty: none).
    [[nodiscard]] static wxString plistText(const wxString& configPath);

    // The seam of the windowed client and the service front end: the
    // program at executablePath, started in the background through the
    // administrator runner with "-i" and "-c" and the configuration path
    // (install), "-u" (uninstall) or "-w" (restart the service, then the
    // client). The result says whether it could be started.
    [[nodiscard]] static CommandResult startInstallWithPrivileges(
        const wxString& executablePath, const wxString& configPath);
    [[nodiscard]] static CommandResult startUninstallWithPrivileges(const wxString& executablePath);
    [[nodiscard]] static CommandResult startRestartWithPrivileges(const wxString& executablePath);

    // Whether the actions run as the superuser, as the environment says.
    [[nodiscard]] bool isSuperuser() const;

private:
    [[nodiscard]] bool copyBundle(const wxString& bundle);
    [[nodiscard]] bool writePlist(const std::string& path);
    [[nodiscard]] bool setOwnerAndMode(const std::string& path);

    wxString configPath_;
    Output output_;
    Environment environment_;
};
