#ifndef NEBU_FRAMEWORK_CONVERTER_CONVERTERBASE_HH
#define NEBU_FRAMEWORK_CONVERTER_CONVERTERBASE_HH

#include <string>

#include "framework/converter/IConverter.hh"
#include "framework/converter/NullInputException.hh"

namespace NEBU {

// Base of every converter: refuses null input, naming the converter, and
// hands everything else to _convert.
template <typename In, typename Out>
class ConverterBase : public IConverter<In, Out> {
 public:
  explicit ConverterBase(const std::string& name) : _name(name) {}
  ~ConverterBase() override {}

  Out* operator()(const In* input) const override { return convert(input); }

  Out* convert(const In* input) const override {
    if (!input) throw NullInputException(_name);
    return _convert(input);
  }

 protected:
  virtual Out* _convert(const In* input) const = 0;

 private:
  std::string _name;
};

}  // namespace NEBU

#endif
