/*
 * Gives Data deep copies: each copy owns a separate Spill, or none if the source has none.
 */
#include "framework/library/Data.hh"

namespace NEBU {

Data::Data() = default;

Data::Data(const Data& other)
    : _spill(other._spill ? std::make_unique<Spill>(*other._spill) : nullptr) {}

Data& Data::operator=(const Data& other) {
  if (this != &other) _spill = other._spill ? std::make_unique<Spill>(*other._spill) : nullptr;
  return *this;
}

Data::~Data() = default;

// Deletes the spill held before, so pointers obtained earlier from GetSpill become invalid.
void Data::SetSpill(Spill* spill) { _spill.reset(spill); }

Spill* Data::GetSpill() const { return _spill.get(); }

}  // namespace NEBU
