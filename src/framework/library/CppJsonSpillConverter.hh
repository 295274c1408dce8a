#ifndef NEBU_FRAMEWORK_LIBRARY_CPPJSONSPILLCONVERTER_HH
#define NEBU_FRAMEWORK_LIBRARY_CPPJSONSPILLCONVERTER_HH

#include <json/json.h>

#include "framework/converter/ConverterBase.hh"
#include "framework/library/Data.hh"

namespace NEBU {

// Writes a data object as a spill document: its run and spill numbers, its
// event type when it has one and its simulated events with their KL hits.
class CppJsonSpillConverter : public ConverterBase<Data, Json::Value> {
 public:
  CppJsonSpillConverter();
  ~CppJsonSpillConverter() override;

 protected:
  Json::Value* _convert(const Data* input) const override;
};

}  // namespace NEBU

#endif
