/*
 * Surrounds each test with a memory file handler and the XRC handlers, added after the base set-up
 * and, for the file handler, removed before the base tear-down.
 */
#include "AdminSessionTest.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/xrc/xmlres.h>

void AdminSessionTest::SetUp()
{
    GuiLoopTest::SetUp();
    memoryFiles_ = new wxMemoryFSHandler;
    wxFileSystem::AddHandler(memoryFiles_);
    wxXmlResource::Get()->InitAllHandlers();
}

void AdminSessionTest::TearDown()
{
    // RemoveHandler hands the handler back without freeing it, so the delete is needed.
    delete wxFileSystem::RemoveHandler(memoryFiles_);
    GuiLoopTest::TearDown();
}
