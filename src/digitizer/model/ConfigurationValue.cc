/*
 * Builds the failure shared by the three conversions: a recoverable Exception quoting the key, the
 * refused value and what was required.
 */
#include "digitizer/model/ConfigurationValue.hh"

#include <string>

#include "digitizer/model/JsonExcerpt.hh"
#include "framework/library/Exception.hh"

namespace NEBU {

void ConfigurationValue::fail(const char* requirement) const {
  throw Exception(
      Exception::recoverable,
      std::string(_key) + " in config is " + json_excerpt(_value) + ", not " + requirement,
      _location);
}

}  // namespace NEBU
