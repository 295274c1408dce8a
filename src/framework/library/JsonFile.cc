/*
 * Turns a file into a JSON document in two steps: the limits are checked and the bytes read whole
 * into a string, then JsonWrapper::StringToJson parses them. What is refused on the way leaves as
 * JsonFile::Unreadable, worded to follow the file's name, which the caller puts in front.
 */
#include "framework/library/JsonFile.hh"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "framework/library/Exception.hh"
#include "framework/library/JsonWrapper.hh"

namespace NEBU {

namespace {

[[noreturn]] void fail(const std::string& problem) { throw JsonFile::Unreadable(problem); }

std::string read_text(const std::string& name, const JsonFile::Limits& limits) {
  // A directory opens like a file but reads as empty.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  if (std::filesystem::is_directory(status)) fail("is a directory");
  // When the status look-up failed, as for a missing file, error is set and both limits are passed
  // over, so that the open below reports the system's reason.
  if (limits.regular_only && !error && !std::filesystem::is_regular_file(status))
    fail("is not a regular file");
  if (limits.largest_bytes && !error &&
      std::filesystem::file_size(name, error) > limits.largest_bytes)
    fail("is larger than " + std::to_string(limits.largest_bytes) + " bytes");
  std::ifstream file(name, std::ios::binary);
  if (!file) fail("could not be opened: " + std::string(std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) fail("could not be read");
  return text;
}

}  // namespace

Json::Value JsonFile::read(const std::string& name, const Limits& limits) {
  const std::string text = read_text(name, limits);
  try {
    return JsonWrapper::StringToJson(text);
  } catch (const Exception& exc) {
    fail("is not JSON: " + exc.GetMessage());
  } catch (const std::exception& exc) {
    // Whatever else leaves the parser would name no file.
    fail("could not be parsed: " + std::string(exc.what()));
  }
}

}  // namespace NEBU
