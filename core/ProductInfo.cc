#include "ProductInfo.h"

const char* productName()
{
    return "Quorvane Client";
}

const char* productVersion()
{
    // The project's version, given by the build.
    return QV_CLIENT_VERSION;
}
