#ifndef NEBU_DIGITIZER_MODEL_ARDONELLOCATIONS_HH
#define NEBU_DIGITIZER_MODEL_ARDONELLOCATIONS_HH

namespace NEBU {

// Where the digitizer's failures say they happened: the operation of Ardonel
// that the framework's callers know, whichever part of the digitizer throws.
namespace ArdonelLocation {

inline constexpr char kBirth[] = "Ardonel::_birth";
// The stage as the framework calls it: a configuration that names no
// geometry file fails there.
inline constexpr char kBirthGeometry[] = "Ardonel::birth";
inline constexpr char kCheckSanityMC[] = "Ardonel::check_sanity_mc";
inline constexpr char kMakeKLDigits[] = "Ardonel::make_kl_digits";
inline constexpr char kCalculateNphe[] = "Ardonel::calculate_nphe_at_pmt";
inline constexpr char kFillKLEvt[] = "Ardonel::fill_kl_evt";
inline constexpr char kProcess[] = "Ardonel::_process";

}  // namespace ArdonelLocation

}  // namespace NEBU

#endif
