// The command line of LocalApplication: its option table and the copying of
// what was given into the application's fields.

#include "LocalApplication.h"

#include <wx/cmdline.h>

namespace {

const char* const kProductName = "Quorvane Client";
const char* const kVersion = QV_CLIENT_VERSION;
const char* const kDescription = "Use USB devices over a network";

// The value "-l" stands for when it names the system log instead of a file.
const char* const kSystemLogName = "OSEventLog";

// The parser's own help switch; 12 also carries the "may repeat" bit, so
// "-h -h" is still a help request and not an error.
constexpr int kHelpSwitchFlags = wxCMD_LINE_OPTION_HELP | wxCMD_LINE_PARAM_MULTIPLE;

// The value of a string option, or the empty text when it was not given.
wxString optionValue(const wxCmdLineParser& parser, const char* name)
{
    wxString value;
    return parser.Found(name, &value) ? value : wxString();
}

} // namespace

void LocalApplication::describeCommandLine(wxCmdLineParser& parser)
{
    parser.SetLogo(wxString::Format("%s %s, %s", kProductName, kVersion, kDescription));
    parser.SetSwitchChars("-");

    parser.AddSwitch("h", "help", "Display this help", kHelpSwitchFlags);
    parser.AddOption("c", "config", "configuration file to use");
    parser.AddSwitch("a", "admin", "administrator mode");
    parser.AddOption("t", "control", "Issue command to running client");
    parser.AddSwitch("p", "preferipv6", "Prefer IPv6/IPv4 dual-stack");
    parser.AddOption(
        "q", "language", "Set language [EN-US, ZH-CN, FR-FR, RU-RU, DE-DE, IT-IT, ES-AR, JP-JP, KO-KO, BG-BG]");
    parser.AddSwitch("e", "autofind-off", "Start with auto-find off");
    parser.AddSwitch("g", "start-minimized", "Start the client minimized");
    parser.AddOption("r", "redirect",
        wxString("When used with ") + "arguments t/d/x/i/u" + ", redirect output to file instead of console");
    parser.AddOption("l", "log", "log file to write (\"OSEventLog\"=syslog)");
    // Message tracing, service restart and service mode are for scripts and
    // the service's own launch, so the usage lists them without a text.
    parser.AddSwitch("m", wxEmptyString, wxEmptyString);
    parser.AddSwitch("d", "install-drivers", "install drivers");
    parser.AddSwitch("x", "extract-drivers", "extract drivers");
    parser.AddSwitch("i", "install-service", "Install client as a service");
    parser.AddSwitch("u", "uninstall-service", "Uninstall service");
    parser.AddSwitch("y", "uninstall-drivers", "Uninstall drivers");
    parser.AddSwitch("w", wxEmptyString, wxEmptyString);
    parser.AddSwitch("n", wxEmptyString, wxEmptyString);
}

void LocalApplication::parseCommandLine(const wxCmdLineParser& parser)
{
    // Character by character: codes are ASCII, and "-q zh-cn" must find
    // the "ZH-CN" block of the language table.
    language = optionValue(parser, "q").Upper();
    configPath = optionValue(parser, "c");
    controlCommand = optionValue(parser, "t");
    redirectPath = optionValue(parser, "r");

    helpRequested = parser.Found("h");
    adminMode = parser.Found("a");
    preferIPv6 = parser.Found("p");
    autoFind = !parser.Found("e");
    installDriversRequested = parser.Found("d");
    extractDriversRequested = parser.Found("x");
    uninstallDriversRequested = parser.Found("y");
    installServiceRequested = parser.Found("i");
    restartServiceRequested = parser.Found("w");
    uninstallServiceRequested = parser.Found("u");
    startMinimized = parser.Found("g");
    serviceMode = parser.Found("n");

    // After "-n": a service without "-l" logs to the system log.
    wxString log;
    if (parser.Found("l", &log))
        logPath = log;
    else
        logPath = serviceMode ? wxString(kSystemLogName) : wxString();

    traceMsgs = parser.Found("m");
}
