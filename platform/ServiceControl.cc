/*
 * Imitates a service manager's control command with marker files: a job is loaded while a file
 * named after its label exists in the "loaded" folder, and disabled while one exists in
 * "disabled". run() checks the words and passes the path to load() or unload(), which get the
 * label from jobLabel() before they create or remove markers. Nothing about the jobs is cached in
 * memory, so each call looks at the folders afresh.
 */
#include "ServiceControl.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <tinyxml2.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFailureStatus = 1;

// Started and waited are set even for failures, because the command is carried out within the call
// and has ended when it returns.
CommandResult finished(int exitStatus, int error = 0)
{
    CommandResult result;
    result.started = true;
    result.waited = true;
    result.exitStatus = exitStatus;
    result.error = error;
    return result;
}

// The exit status is the same for each failure; only the error number tells them apart. The
// message is dropped when the caller gave no output.
CommandResult failed(int error, const std::string& message, std::string* output)
{
    if (output)
        *output += message + "\n";
    return finished(kFailureStatus, error);
}

// The value element that follows <key>name</key> in a dictionary.
const tinyxml2::XMLElement* valueOf(const tinyxml2::XMLElement* dict, const char* name)
{
    // Only direct children are visited, so a key inside a nested dictionary does not match. The
    // first match wins, and the element after it is returned whatever its type, which is why
    // callers check its name. A last key without a value gives null, just like a missing key.
    for (const tinyxml2::XMLElement* key = dict->FirstChildElement("key"); key;
         key = key->NextSiblingElement("key")) {
        const char* text = key->GetText();
        if (text && std::string(text) == name)
            return key->NextSiblingElement();
    }
    return nullptr;
}

// The job label of a property list, or empty when the file is no job's:
// it must parse, name a label and give at least one program argument.
// Labels become file names here, so one that could leave the state folder
// names no job.
std::string jobLabel(const std::string& file, int* error)
{
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLError loaded = document.LoadFile(file.c_str());
    // A file that is missing or cannot be opened gives ENOENT; other load failures, such as
    // malformed XML, give EINVAL.
    if (loaded != tinyxml2::XML_SUCCESS) {
        *error = loaded == tinyxml2::XML_ERROR_FILE_NOT_FOUND
                || loaded == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED
            ? ENOENT
            : EINVAL;
        return {};
    }
    *error = EINVAL;
    // The error is already EINVAL here, so each early return below reports a list that is not a
    // job's. It is cleared only once the label has passed the last check.
    const tinyxml2::XMLElement* plist = document.FirstChildElement("plist");
    const tinyxml2::XMLElement* dict = plist ? plist->FirstChildElement("dict") : nullptr;
    if (!dict)
        return {};
    const tinyxml2::XMLElement* label = valueOf(dict, "Label");
    const tinyxml2::XMLElement* arguments = valueOf(dict, "ProgramArguments");
    if (!label || std::string(label->Name()) != "string" || !label->GetText())
        return {};
    if (!arguments || std::string(arguments->Name()) != "array" || !arguments->FirstChildElement("string"))
        return {};
    const std::string text = label->GetText();
    // Joined to the "loaded" folder, an empty label or "." would name that folder itself, ".." its
    // parent, and "a/b" a file one level further down.
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos)
        return {};
    *error = 0;
    return text;
}

} // namespace

// root_ is declared before stateFolder_ and so is initialised first; the folder's path is computed
// from the member, as the parameter has been moved from.
ServiceControl::ServiceControl(PlatformRoot root)
    : root_(std::move(root))
    , stateFolder_(root_.path("/var/db/qv-service-control"))
{
}

CommandResult ServiceControl::run(const std::vector<std::string>& arguments, std::string* output)
{
    if (arguments.size() == 1 && arguments[0] == "list") {
        for (const std::string& label : loadedLabels()) {
            if (output)
                *output += label + "\n";
        }
        return finished(0);
    }
    const bool known = !arguments.empty() && (arguments[0] == "load" || arguments[0] == "unload");
    const bool writeOverride = arguments.size() == 3 && arguments[1] == "-w";
    // Accepts "load p" (two words) and "load -w p" (three); "load x p" has three words but no
    // "-w", so it gets the usage message.
    if (!known || (arguments.size() != 2 && !writeOverride))
        return failed(EINVAL, "Usage: load|unload [-w] <path> | list", output);
    const std::string& path = arguments.back();
    return arguments[0] == "load" ? load(path, writeOverride, output) : unload(path, writeOverride, output);
}

CommandResult ServiceControl::load(const std::string& plistPath, bool writeOverride, std::string* output)
{
    int error = 0;
    // Only the lookup uses the path under the platform root; messages and the record keep the path
    // as the caller gave it.
    const std::string label = jobLabel(root_.path(plistPath), &error);
    if (label.empty())
        return failed(error, plistPath + ": Invalid property list", output);
    const fs::path loaded = fs::path(stateFolder_) / "loaded" / label;
    std::error_code ignored;
    if (fs::exists(loaded, ignored))
        return failed(EEXIST, label + ": service already loaded", output);
    // The error can be ignored because a folder that could not be made shows up as a failed record
    // below.
    fs::create_directories(loaded.parent_path(), ignored);
    std::ofstream record(loaded);
    record << plistPath << "\n";
    // Closing flushes the text, so the test that follows also catches a write that fails only at
    // that point.
    record.close();
    if (!record)
        return failed(EIO, label + ": cannot record the job", output);
    // The disabled mark is cleared only after the job has been recorded; a failed load leaves it
    // in place.
    if (writeOverride)
        fs::remove(fs::path(stateFolder_) / "disabled" / label, ignored);
    return finished(0);
}

CommandResult ServiceControl::unload(const std::string& plistPath, bool writeOverride, std::string* output)
{
    int error = 0;
    const std::string label = jobLabel(root_.path(plistPath), &error);
    if (label.empty())
        return failed(error, plistPath + ": Invalid property list", output);
    const fs::path loaded = fs::path(stateFolder_) / "loaded" / label;
    std::error_code ignored;
    // The removal doubles as the test for a loaded job: without a record it returns false, and the
    // disabled mark is not touched.
    if (!fs::remove(loaded, ignored))
        return failed(ESRCH, label + ": Could not find specified service", output);
    if (writeOverride) {
        const fs::path disabled = fs::path(stateFolder_) / "disabled" / label;
        fs::create_directories(disabled.parent_path(), ignored);
        std::ofstream(disabled) << plistPath << "\n";
    }
    return finished(0);
}

std::vector<std::string> ServiceControl::loadedLabels() const
{
    std::vector<std::string> labels;
    std::error_code error;
    // A missing folder sets error at once and gives an empty list; an error further on ends the
    // loop with the labels found so far.
    for (fs::directory_iterator entry(fs::path(stateFolder_) / "loaded", error), end; !error && entry != end;
         entry.increment(error))
        labels.push_back(entry->path().filename().string());
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(labels.begin(), labels.end());
    return labels;
}

bool ServiceControl::isDisabled(const std::string& label) const
{
    std::error_code ignored;
    // Looks only at the mark, whether or not the job is loaded; a failed lookup counts as not
    // disabled.
    return fs::exists(fs::path(stateFolder_) / "disabled" / label, ignored);
}
