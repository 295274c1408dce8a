/*
 * Scopes one proxy reference around lookups of its native address.
 */
#include "framework/library/root/TPyReturn.hh"

#include "framework/library/root/ObjectProxy.hh"

TPyReturn::TPyReturn(PyObject* proxy) : _proxy(proxy) {}

TPyReturn::~TPyReturn() { Py_XDECREF(_proxy); }

// The address is borrowed; the proxy still owns the object.
TPyReturn::operator void*() const { return NEBU::ObjectProxy::address(_proxy); }
