#include "xml_reader.h"

namespace d88info {

// The page reads no catalogue: it has no XML parser of the build's own.
bool parseXml(const std::string&, XmlHandler&, std::string* reason, int* line) {
    *reason = "XML catalogues are not read here";
    *line = 0;
    return false;
}

}  // namespace d88info
