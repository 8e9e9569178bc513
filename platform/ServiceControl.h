#pragma once

#include <string>
#include <vector>

#include "CommandResult.h"
#include "PlatformRoot.h"

// Stand-in for the system's service manager and its control command, which
// this machine lacks. It understands the commands the service installation
// gives, as the words after the command's name:
//
//   load [-w] <property list>    the job named by the list's "Label" is
//                                loaded; "-w" also clears its disabled mark
//   unload [-w] <property list>  the job is unloaded; "-w" also marks it
//                                disabled, so it stays off after a restart
//   list                         the loaded jobs' labels, one a line
//
// A property-list path is a system path, found under the platform root.
// The state lives in files below the root ("/var/db/qv-service-control"),
// so another process with the same root (a later "-u", a test) sees what
// this one did. Jobs are recorded, never run: there is nothing here to
// start them at load.
//
// Failures end with exit status 1, as the real command reports them, and
// carry the error number they stand for: ENOENT for a list that cannot be
// read, EINVAL for one that is not a job's, EEXIST for a job already
// loaded, ESRCH for unloading a job that is not.
class ServiceControl {
public:
    explicit ServiceControl(PlatformRoot root);

    // Runs one command; output (when given) receives what the command
    // prints. Never fails to start.
    [[nodiscard]] CommandResult run(const std::vector<std::string>& arguments, std::string* output = nullptr);

    // The labels of the loaded jobs, sorted.
    [[nodiscard]] std::vector<std::string> loadedLabels() const;
    [[nodiscard]] bool isDisabled(const std::string& label) const;

private:
    CommandResult load(const std::string& plistPath, bool writeOverride, std::string* output);
    CommandResult unload(const std::string& plistPath, bool writeOverride, std::string* output);

    PlatformRoot root_;
    std::string stateFolder_;
};
