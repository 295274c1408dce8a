#ifndef NEBU_RECONSTRUCTION_MODEL_KLCELLTEXT_HH
#define NEBU_RECONSTRUCTION_MODEL_KLCELLTEXT_HH

#include <string>

#include "reconstruction/model/KLCellEstimate.hh"

namespace NEBU {

// A reconstructed cell as the compact writer writes the document the module
// makes of it: its members sorted as a document's map sorts them, integers
// as integers, reals with 17 significant digits.
struct KLCellText {
  static void append(const KLCellEstimate& estimate, std::string& text);
};

}  // namespace NEBU

#endif
