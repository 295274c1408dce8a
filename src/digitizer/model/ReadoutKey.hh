#ifndef NEBU_DIGITIZER_MODEL_READOUTKEY_HH
#define NEBU_DIGITIZER_MODEL_READOUTKEY_HH

#include <string>

#include <json/json.h>

namespace NEBU {

// One optional key of the configuration that birth reads for the readout,
// checked as it is read: unlike the model's constants (ConfigurationValue) a
// value must have the type and range the readout needs, or birth fails with
// an Exception at "Ardonel::_birth" that names the key and the value
// ("V1724_Pedestal in config is -1, not an integer from 0 to 2147483647").
class ReadoutKey {
 public:
  // `configuration` must outlive the key.
  ReadoutKey(const Json::Value& configuration, const char* key);

  bool present() const { return _value != nullptr; }

  // Each of these needs present().
  // An integer (an integral real too) from `lowest` to `highest`.
  int integer(int lowest, int highest) const;
  // A finite number of 0 or more.
  double not_negative() const;
  // A finite number above 0.
  double positive() const;
  // A number from 0 to 1.
  double fraction() const;
  bool boolean() const;
  std::string string() const;

  // "KEY in config is VALUE, not `requirement`".
  [[noreturn]] void fail(const std::string& requirement) const;

 private:
  const char* _key;
  const Json::Value* _value;
};

}  // namespace NEBU

#endif
