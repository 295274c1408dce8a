#ifndef NEBU_FRAMEWORK_LIBRARY_DATA_HH
#define NEBU_FRAMEWORK_LIBRARY_DATA_HH

#include <memory>

#include "framework/library/Spill.hh"

namespace NEBU {

// The top of the native event tree: owns its spill.
class Data {
 public:
  Data();
  Data(const Data& other);
  Data& operator=(const Data& other);
  ~Data();

  // Takes the spill over; null leaves the data without a spill.
  void SetSpill(Spill* spill);
  Spill* GetSpill() const;

 private:
  std::unique_ptr<Spill> _spill;
};

}  // namespace NEBU

#endif
