#include "CommandContext.h"

#include "Application.h"

bool CommandContext::readBool(const wxString& key, bool defaultValue) const
{
    return application ? application->configReadBool(key, defaultValue) : defaultValue;
}

wxString CommandContext::readString(const wxString& key) const
{
    return application ? application->configReadString(key, wxString()) : wxString();
}

bool CommandContext::autoFindDefault() const
{
    return application ? application->autoFind : true;
}
