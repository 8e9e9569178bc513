#include "ConsoleApplication.h"

ConsoleApplication::ConsoleApplication()
    : LocalApplication(this)
{
}

bool ConsoleApplication::OnInit()
{
    return OnInitImpl();
}

void ConsoleApplication::OnInitCmdLine(wxCmdLineParser& parser)
{
    // Only the program's own table: not the toolkit's default options.
    describeCommandLine(parser);
}

bool ConsoleApplication::OnCmdLineParsed(wxCmdLineParser& parser)
{
    parseCommandLine(parser);
    return true;
}

bool ConsoleApplication::initializeToolkit()
{
    return wxAppConsole::OnInit();
}
