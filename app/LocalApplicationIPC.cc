// The local interface of LocalApplication: starting and stopping its server.

#include "LocalApplication.h"

#include <sys/stat.h>

#include <wx/log.h>

#include "LogFront.h"
#include "PosixIPCServer.h"
#include "ProcessOptions.h"

bool LocalApplication::startIPCServer()
{
    PosixIPCServer::Options options;
    options.paths = ipcPaths;
    // The service run by root listens in its own folder, which nobody else
    // can take first; the shared folder is left to the other instances.
    const bool ownFolder = serviceMode && serviceInstaller().isSuperuser();
    if (ownFolder) {
        options.paths.socketDirectory = ipcPaths.serviceDirectory;
        options.pipesRequired = false;
    }
    const std::string socketPath = options.paths.socketPath();
    auto server = std::make_unique<PosixIPCServer>(this, serviceMode, std::move(options));
    server->setClientRegistry(this);
    if (server->start()) {
        QV_LOG_INFO("IPC available at %s", ipcPaths.requestPipe);
        if (ownFolder)
            warnOfForeignSharedFolder(socketPath);
        ipcServer = server.release();
        return true;
    }
    // Why it failed was logged where it happened.
    server->stop();
    server.reset();
    if (!serviceMode)
        return true;
    responseOutputter(wxString::Format("%s cannot be started", "Quorvane Client"));
    // A service manager restarts, and an administrator looks at, a service
    // that ends in failure, not one that seems to have finished its work.
    processOptions.processExitCode = kInterfaceFailed;
    return false;
}

void LocalApplication::warnOfForeignSharedFolder(const std::string& socketPath) const
{
    // Older scripts look only in the shared folder. Whoever holds it now
    // could answer them in this service's name; the administrator is told,
    // and where the service really listens.
    struct stat status { };
    if (lstat(ipcPaths.socketDirectory.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return;
    QV_LOG_WARNING("IPC: %s is held by user %lu, who may pose as this service to scripts that look there; "
                   "the service listens at %s",
        ipcPaths.socketDirectory, static_cast<unsigned long>(status.st_uid), socketPath);
}

void LocalApplication::stopIPCServer()
{
    if (!ipcServer)
        return;
    ipcServer->stop();
    delete ipcServer;
    ipcServer = nullptr;
}
