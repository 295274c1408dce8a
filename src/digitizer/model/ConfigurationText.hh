#ifndef NEBU_DIGITIZER_MODEL_CONFIGURATIONTEXT_HH
#define NEBU_DIGITIZER_MODEL_CONFIGURATIONTEXT_HH

#include <string>

#include <json/json.h>

namespace NEBU {

// The datacards' text as the document that a module's birth reads: comments
// allowed, nothing after the document. Text that is no JSON fails with
// "Failed to parse Json Configuration" at `location`.
Json::Value parse_configuration_text(const std::string& config_text, const char* location);

}  // namespace NEBU

#endif
