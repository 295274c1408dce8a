#ifndef NEBU_DIGITIZER_MODEL_NUMBERTEXT_HH
#define NEBU_DIGITIZER_MODEL_NUMBERTEXT_HH

#include <cmath>
#include <sstream>
#include <string>

namespace NEBU {

// How a failure of the KL model quotes a number it computed or read: as a
// stream writes it by default ("0.25", "1e+300", "inf").
inline std::string number_text(double value) {
  // The sign of a NaN means nothing and is not printed alike everywhere.
  if (std::isnan(value)) return "nan";
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace NEBU

#endif
