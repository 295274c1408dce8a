#ifndef NEBU_DIGITIZER_MODEL_KLCELLINDEX_HH
#define NEBU_DIGITIZER_MODEL_KLCELLINDEX_HH

#include <optional>
#include <unordered_map>
#include <vector>

#include <CLHEP/Vector/ThreeVector.h>

#include "framework/library/VorlModule.hh"

namespace NEBU {

// The KL cells by number: for each cell, the first module of the KL module
// list whose integer property "Cell" carries it, as a walk of the list in its
// stored order would find. The modules belong to the geometry model, which
// must outlive the index.
class KLCellIndex {
 public:
  class Cell {
   public:
    explicit Cell(const VorlModule* module);

    // Global position of the cell's PMT 0 ("Pmt1Pos") or PMT 1 ("Pmt2Pos"):
    // the PMT's offset added to the module's global position. A module
    // without that offset fails as the geometry model's property look-up does.
    CLHEP::Hep3Vector pmt_position(int pmt) const;

   private:
    const VorlModule* _module;
    // Offsets that the module has, already moved into the global frame: the
    // model cannot change after it is built.
    std::optional<CLHEP::Hep3Vector> _pmt_positions[2];
  };

  KLCellIndex() = default;
  explicit KLCellIndex(const std::vector<const VorlModule*>& kl_modules);

  // Null when no module has that cell.
  const Cell* find(int cell) const;
  // The numbers of the cells, in increasing order.
  std::vector<int> cell_numbers() const;

  void swap(KLCellIndex& other) noexcept;

 private:
  std::unordered_map<int, Cell> _cells;
};

}  // namespace NEBU

#endif
