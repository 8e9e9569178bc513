#pragma once

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/xrc/xmlres.h>

// The manual hubs list as its tests drive it: the key the configuration
// keeps it under, and a button of its dialog pressed.

inline const char* const kManualHubsKey = "/Settings/ManualHubs";

// A button pressed as its click reports it.
inline void press(wxDialog& dialog, const char* name)
{
    auto* button = XRCCTRL(dialog, name, wxButton);
    ASSERT_NE(button, nullptr) << name;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}
