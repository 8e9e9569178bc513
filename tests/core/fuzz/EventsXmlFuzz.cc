// Fuzz target: the service front end reads every element of the service's
// client-state report into a device or a connection record. Whatever the
// text, a read must not crash, must not read or write outside the records'
// byte blocks, and must depend on the element alone: reading it again into
// the filled record gives the same record.

#include <cstdint>
#include <cstdlib>

#include <tinyxml2.h>
#include <wx/log.h>

#include "Events.h"

namespace {

template <class Record> void readTwiceAndCompare(const tinyxml2::XMLElement& element)
{
    const Record record(element);
    Record again = record;
    again.fromXML(element);
    if (!(again == record))
        std::abort();
}

void readAll(const tinyxml2::XMLNode& parent)
{
    // The parser limits how deep elements nest, which bounds this recursion.
    for (const tinyxml2::XMLElement* element = parent.FirstChildElement(); element;
         element = element->NextSiblingElement()) {
        readTwiceAndCompare<DeviceEvent>(*element);
        readTwiceAndCompare<ConnectionEvent>(*element);
        readAll(*element);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        wxLog::EnableLogging(false);
        return true;
    }();
    (void)quiet;

    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS)
        return 0;
    readAll(document);
    return 0;
}
