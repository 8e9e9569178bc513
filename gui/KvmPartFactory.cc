#include "KvmPartFactory.h"

std::unique_ptr<wxEvtHandler> KvmPartFactory::create(Application*)
{
    return nullptr;
}
