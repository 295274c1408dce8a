#ifndef NEBU_DIGITIZER_MODEL_READOUTKEY_HH
#define NEBU_DIGITIZER_MODEL_READOUTKEY_HH

#include <string>

#include <json/json.h>

#include "digitizer/model/DatacardsKey.hh"

namespace NEBU {

// One optional key of the configuration that birth reads for the readout,
// checked as it is read: unlike the model's constants (ConfigurationValue) a
// value must have the type and the range that the key declares, or birth
// fails with an Exception at "Ardonel::_birth" that names the key and the
// value ("V1724_Pedestal in config is -1, not an integer from 0 to
// 2147483647").
class ReadoutKey {
 public:
  // `configuration` and `key` must outlive the reading.
  ReadoutKey(const Json::Value& configuration, const DatacardsKey& key);

  bool present() const { return _value != nullptr; }

  // Each of these needs present().
  // An integer (an integral real too) in the key's range, from one bound to
  // the other.
  int integer() const;
  // A number in the key's range: finite and above its bound, finite and at
  // least its bound, or from one bound to the other.
  double real() const;
  bool boolean() const;
  std::string string() const;

  // "KEY in config is VALUE, not `requirement`".
  [[noreturn]] void fail(const std::string& requirement) const;

 private:
  const DatacardsKey& _key;
  const Json::Value* _value;
};

}  // namespace NEBU

#endif
