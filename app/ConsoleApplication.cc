#include "ConsoleApplication.h"

ConsoleApplication::ConsoleApplication()
    : LocalApplication(this)
{
}
