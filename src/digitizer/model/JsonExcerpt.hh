#ifndef NEBU_DIGITIZER_MODEL_JSONEXCERPT_HH
#define NEBU_DIGITIZER_MODEL_JSONEXCERPT_HH

#include <string>

#include <json/json.h>

namespace NEBU {

// How a failure quotes the value it refuses: its compact JSON text, as the
// document of the failed spill writes it, cut to 60 characters (the last
// three "...") when longer, so that a whole event in the wrong place does not
// fill the error list.
std::string json_excerpt(const Json::Value& value);

}  // namespace NEBU

#endif
