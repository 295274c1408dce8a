#ifndef NEBU_FRAMEWORK_LIBRARY_INTERPRETER_PYTHONHEADERS_HH
#define NEBU_FRAMEWORK_LIBRARY_INTERPRETER_PYTHONHEADERS_HH

// Python.h must come before any standard header.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#endif
