// The start-up of LocalApplication: where the configuration file is found,
// the settings read at start, and the order in which the running client is
// built.

#include "LocalApplication.h"

#include <memory>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/utils.h> // for wxGetOsDescription

#include "ConfigurationStore.h"
#include "ConnectionManager.h"
#include "ConsoleController.h"
#include "FileCustomLog.h"
#include "Language.h"
#include "LogFront.h"
#include "ManualLookupService.h"
#include "MemoryCustomLog.h"
#include "PosixEventLog.h"
#include "ProtocolHandler.h"
#include "ReverseLookupService.h"
#include "SSLReverseLookupService.h"
#include "SkylaneLookupService.h"

namespace {

const char* const kProductName = "Quorvane Client";
const char* const kVersion = QV_CLIENT_VERSION;
// The "-l" value that names the system log instead of a file.
const char* const kSystemLogName = "OSEventLog";
// The toolkit's name of the default configuration files, and the base name
// of the file that may sit beside the executable.
const char* const kConfigurationName = "qvui";
const char* const kConfigurationExtension = "ini";
const char* const kDefaultLanguage = "EN-US";

} // namespace

bool LocalApplication::OnInitImpl()
{
    // Parses the command line; "-h" and a bad command line have shown the
    // usage and end here.
    if (!initializeToolkit())
        return false;
    return runOneShotOrStart();
}

wxLog* LocalApplication::createLogTarget() const
{
    if (!logPath.empty() && logPath != kSystemLogName)
        return new FileCustomLog(logPath);
    if (logPath == kSystemLogName || serviceMode)
        return new PosixEventLog;
    return new MemoryCustomLog;
}

bool LocalApplication::start()
{
    wxASSERT(wxIsMainThread());
    // First, so that every component bound later runs its handlers of the
    // same ids before the application's.
    bindApplicationHandlers();

    logTarget = createLogTarget();
    if (wxLog* previous = wxLog::GetActiveTarget())
        previous->Flush();
    delete wxLog::SetActiveTarget(logTarget);
    logPump_ = std::make_unique<LogHandOverPump>(*eventHandler_);

    QV_LOG_INFO("%s %s starting (Compiled: %s %s)", kProductName, kVersion, __DATE__, __TIME__);
    QV_LOG_INFO("Client OS is %s", wxGetOsDescription());

    initializeAndLoadConfig(wxStandardPaths::Get().GetExecutablePath());
    readSettingsAtStart();
    if (helpRequested)
        return false;
    qualifyByName = configReadBool("/General/QualifyByName", false);
    qualifyByInterface = configReadBool("/General/QualifyByInterface", false);

    // A service cannot be reached without its local interface and ends
    // here; a windowed client goes on without one.
    if (!startIPCServer())
        return false;

    // The service ("-n") has nobody to show a window to; its controller
    // turns message boxes into log lines. The windowed forms make the
    // main window's.
    if (serviceMode || !makeWindowedController)
        controller = new ConsoleController(logPath, this, adminMode);
    else
        controller = makeWindowedController(logPath, this, adminMode);
    if (serviceMode)
        QV_LOG_INFO("%s is running as a service", kProductName);

    ConnectionManager::Options managerOptions;
    managerOptions.connection.createMessageHandler = ProtocolHandler::factory();
    connectionManager = new ConnectionManager(this, &driverSink, managerOptions);

    // The manager owns the lookup services in this order: manual, reverse,
    // TLS reverse, rendezvous. The manual one binds its handlers and, a
    // second from now, connects the servers of its list; the reverse
    // listeners open their ports only when switched on.
    connectionManager->lookupServices.push_back(std::make_unique<ManualLookupService>(this));
    auto reverse = std::make_unique<ReverseLookupService>(this, preferIPv6);
    if (configReadBool("/General/ReverseLookup", false))
        reverse->start();
    connectionManager->lookupServices.push_back(std::move(reverse));
    auto sslReverse = std::make_unique<SSLReverseLookupService>(this, preferIPv6);
    if (configReadBool("/General/SSLReverseLookup", false))
        sslReverse->start();
    connectionManager->lookupServices.push_back(std::move(sslReverse));
    // The rendezvous lookup comes after the reverse ones and always starts,
    // listed servers or not. It seeds the rendezvous random generator
    // itself, once.
    auto skylane = std::make_unique<SkylaneLookupService>(this);
    skylane->start();
    connectionManager->lookupServices.push_back(std::move(skylane));

    connectionManager->startRefreshThread();
    controller->start();
    startHidWatcher();
    return true;
}

void LocalApplication::initializeAndLoadConfig(const wxString& executablePath)
{
    if (!configPath.empty()) {
        // A file of the user's choice only: the system-wide defaults are
        // for the default file.
        openConfiguration(std::make_unique<ConfigurationStore>(configPath));
        QV_LOG_INFO("Using config at %s", configPath);
        return;
    }
    wxFileName beside(executablePath);
    beside.SetName(kConfigurationName);
    beside.SetExt(kConfigurationExtension);
    // A regular file only: a directory of that name is no configuration.
    if (beside.FileExists()) {
        openConfiguration(std::make_unique<ConfigurationStore>(beside.GetFullPath()));
        QV_LOG_INFO("Found config in executable path, using %s", configPath);
        return;
    }
    openConfiguration(std::make_unique<ConfigurationStore>(ConfigurationStore::UserDefault { kConfigurationName }));
    QV_LOG_INFO("Using config at %s", configPath);
}

void LocalApplication::readSettingsAtStart()
{
    // As given or as stored: "-q" is upper-cased when parsed, a stored code
    // is used as it is.
    setCurrentLanguage(!language.empty() ? language : configReadString("/General/Language", kDefaultLanguage));
    // "-e" switches auto-find off for later starts too.
    if (!autoFind)
        configWriteBool("/General/AutoFind", false);
    rdpMode = configReadBool("/General/RDPMode", false);
    if (rdpMode)
        QV_LOG_INFO("RDP Mode");
    initAdminIfSet();
}

void LocalApplication::initAdminIfSet()
{
    if (!adminMode)
        adminMode = configReadBool("/General/AdminMode", true);
    if (adminMode)
        QV_LOG_INFO("Administrator mode");
}
