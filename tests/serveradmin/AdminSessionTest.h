#pragma once

#include "GuiLoopTest.h"

class wxMemoryFSHandler;

// A test of administration sessions on the virtual display, with the
// memory file system and the resource handlers through which a session
// loads its server's package, as the main window installs them.
class AdminSessionTest : public GuiLoopTest {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    wxMemoryFSHandler* memoryFiles_ = nullptr;
};
