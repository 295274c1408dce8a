/*
 * Gives Python the per-channel gains held by the readout of the module's core, as a list of tuples
 * built afresh on each call. The channel vector is read in place through the wrapped map, and its
 * order becomes the order of the list.
 */
#include "digitizer/python/ArdonelChannelGains.hh"

#include <vector>

#include "digitizer/model/KLChannelCalibration.hh"
#include "digitizer/module/Ardonel.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/python/PyWrapMapBase.hh"

namespace NEBU {

namespace {

using Wrapped = PyWrapMapBase<Ardonel>::PyWrappedMap;

const char kDocstring[] =
    "channel_gains() -> list of (cell, pmt, gain, dead)\n\n"
    "Every readout channel of the geometry of the last birth, in increasing cell\n"
    "order and PMT 0 before PMT 1: its cell, its PMT, the gain that multiplies its\n"
    "photoelectron sum (the calibration file's, 1 without one, times the\n"
    "miscalibration drawn at birth) and whether it is dead. Empty before birth.";

// "O" takes its own reference, so the borrowed Py_True and Py_False need no increment. A live
// channel of cell 12, PMT 1 and gain 0.98 gives (12, 1, 0.98, False).
PyObject* channel_tuple(const KLChannelCalibration::Channel& channel) {
  return Py_BuildValue("(iidO)", channel.cell, channel.pmt, channel.gain,
                       channel.dead ? Py_True : Py_False);
}

}  // namespace

PyMethodDef ArdonelChannelGains::method() {
  return PyMethodDef{"channel_gains", channel_gains, METH_NOARGS, kDocstring};
}

PyObject* ArdonelChannelGains::channel_gains(PyObject* self, PyObject*) {
  Wrapped* wrapped = PyWrapMapBase<Ardonel>::initialised(self);
  if (!wrapped) return nullptr;
  const std::vector<KLChannelCalibration::Channel>& channels =
      wrapped->map->core().readout().channels().channels();
  PyReference list(PyList_New(static_cast<Py_ssize_t>(channels.size())));
  if (!list) return nullptr;
  for (std::size_t index = 0; index < channels.size(); ++index) {
    PyObject* tuple = channel_tuple(channels[index]);
    // The list frees itself here with its remaining slots still null, which a list allows.
    if (!tuple) return nullptr;
    // The macro takes over the tuple's reference and checks no bounds, so the list must be new and
    // of exactly this size.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(index), tuple);
  }
  return list.release();
}

}  // namespace NEBU
