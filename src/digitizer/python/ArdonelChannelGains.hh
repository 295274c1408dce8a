#ifndef NEBU_DIGITIZER_PYTHON_ARDONELCHANNELGAINS_HH
#define NEBU_DIGITIZER_PYTHON_ARDONELCHANNELGAINS_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// The gains that a born module applies, as the method channel_gains of the
// Ardonel type: per readout channel of the geometry, in channel order, its
// cell, PMT, gain (the calibration file's times the miscalibration drawn at
// birth) and dead flag. A calibration can so be held against the truth
// without drawing the miscalibration again.
class ArdonelChannelGains {
 public:
  static PyMethodDef method();

 private:
  static PyObject* channel_gains(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
