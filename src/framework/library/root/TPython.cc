/*
 * Forwards the proxy check to NEBU::ObjectProxy, keeping no state itself.
 */
#include "framework/library/root/TPython.hh"

#include "framework/library/root/ObjectProxy.hh"

bool TPython::ObjectProxy_Check(PyObject* object) { return NEBU::ObjectProxy::check(object); }
