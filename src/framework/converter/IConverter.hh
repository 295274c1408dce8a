#ifndef NEBU_FRAMEWORK_CONVERTER_ICONVERTER_HH
#define NEBU_FRAMEWORK_CONVERTER_ICONVERTER_HH

namespace NEBU {

// Turns one object of type In into a new object of type Out that the caller owns.
template <typename In, typename Out>
class IConverter {
 public:
  virtual ~IConverter() {}
  virtual Out* operator()(const In* input) const = 0;
  virtual Out* convert(const In* input) const = 0;
};

}  // namespace NEBU

#endif
