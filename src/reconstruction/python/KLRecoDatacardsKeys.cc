/*
 * Hands the reconstruction's key table to Python through the digitizer's own list builder, so that
 * both tables have one form.
 */
#include "reconstruction/python/KLRecoDatacardsKeys.hh"

#include "digitizer/python/ArdonelDatacardsKeys.hh"
#include "reconstruction/module/KLDocumentReconstructor.hh"

namespace NEBU {

namespace {

const char kDocstring[] =
    "datacards_keys() -> list of dict\n\n"
    "Every datacards key that the reconstruction reads: the digitizer's that it\n"
    "needs, under their names, then its own (KLreco...), each a dict as\n"
    "Ardonel.datacards_keys gives it.\n";

}  // namespace

PyMethodDef KLRecoDatacardsKeys::method() {
  // METH_STATIC lets Python call this on the type itself, without an instance; the two object
  // arguments go unused.
  return PyMethodDef{"datacards_keys", datacards_keys, METH_NOARGS | METH_STATIC, kDocstring};
}

PyObject* KLRecoDatacardsKeys::datacards_keys(PyObject*, PyObject*) {
  return ArdonelDatacardsKeys::key_list(KLDocumentReconstructor::datacards_keys());
}

}  // namespace NEBU
