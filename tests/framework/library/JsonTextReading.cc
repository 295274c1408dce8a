/*
 * Runs a reader and turns a thrown Exception into its message, with parsed left false and document
 * null; other exceptions pass through.
 */
#include "JsonTextReading.hh"

#include "framework/library/Exception.hh"

namespace NEBU {

JsonTextReading JsonTextReading::of(Json::Value (*read)(const std::string&),
                                    const std::string& text) {
  JsonTextReading reading;
  try {
    reading.document = read(text);
    reading.parsed = true;
  } catch (const Exception& exc) {
    reading.message = exc.GetMessage();
  }
  return reading;
}

}  // namespace NEBU
