#ifndef NEBU_FRAMEWORK_CONVERTER_DISALLOWEDCONVERTER_HH
#define NEBU_FRAMEWORK_CONVERTER_DISALLOWEDCONVERTER_HH

#include "framework/converter/ConverterBase.hh"
#include "framework/library/Exception.hh"

namespace NEBU {

// Stands for a pair of representations that must not be converted: refuses
// every input it is given.
template <typename In, typename Out>
class DisallowedConverter : public ConverterBase<In, Out> {
 public:
  DisallowedConverter() : ConverterBase<In, Out>("DisallowedConverter") {}
  ~DisallowedConverter() override {}

 protected:
  Out* _convert(const In*) const override {
    throw Exception(Exception::recoverable, "Attempt to make disallowed conversion between types",
                    "DisallowedConverter::convert");
  }
};

}  // namespace NEBU

#endif
