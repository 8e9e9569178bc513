#include "KvmPartFactory.h"

#include <utility> // for std::move

#include "Application.h"

namespace {

// Set by the program's start on the main thread before any main window
// exists; read there too.
KvmPartFactory::Maker& maker()
{
    static KvmPartFactory::Maker instance;
    return instance;
}

} // namespace

void KvmPartFactory::setMaker(Maker newMaker)
{
    maker() = std::move(newMaker);
}

std::unique_ptr<wxEvtHandler> KvmPartFactory::create(Application* application)
{
    if (!application || application->serviceFrontEnd || !maker())
        return nullptr;
    return maker()(*application);
}
