#ifndef NEBU_RECONSTRUCTION_MODEL_KLRECOLOCATIONS_HH
#define NEBU_RECONSTRUCTION_MODEL_KLRECOLOCATIONS_HH

namespace NEBU {

// Where the reconstruction's failures say they happened.
namespace KLRecoLocation {
inline constexpr char kBirth[] = "KLCellReconstruction::_birth";
inline constexpr char kProcess[] = "KLCellReconstruction::_process";
}  // namespace KLRecoLocation

}  // namespace NEBU

#endif
