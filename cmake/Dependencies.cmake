# Third-party packages, all from Debian except Python 2.7, which scripts/setup
# unpacks into .deps/python2.7.

find_package(jsoncpp CONFIG REQUIRED)
# The fast parser of spill text; jsoncpp stays the reference for what it refuses.
find_package(simdjson CONFIG REQUIRED)
if(ARDONEL_TESTS)
  find_package(GTest REQUIRED)
endif()

# CLHEP ships neither a CMake config nor a usable pkg-config file.
find_path(CLHEP_INCLUDE_DIR CLHEP/Random/RandPoisson.h REQUIRED)
find_library(CLHEP_LIBRARY NAMES CLHEP REQUIRED)
add_library(CLHEP::CLHEP SHARED IMPORTED)
set_target_properties(CLHEP::CLHEP PROPERTIES
  IMPORTED_LOCATION ${CLHEP_LIBRARY}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${CLHEP_INCLUDE_DIR}
  INTERFACE_INCLUDE_DIRECTORIES ${CLHEP_INCLUDE_DIR})

# Only the interpreters built for are looked for: a run-time tree for Python 3
# needs no Python 2.7.
if("py3" IN_LIST ARDONEL_PYTHON_FLAVOURS)
  # Debian's interpreter, not whatever `python3` on PATH is.
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python 3 interpreter")
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development)
endif()

if(NOT "py2" IN_LIST ARDONEL_PYTHON_FLAVOURS)
  return()
endif()
set(ARDONEL_PYTHON27_PREFIX ${PROJECT_SOURCE_DIR}/.deps/python2.7 CACHE PATH "Prefix of the unpacked Python 2.7")
set(Python2_ROOT_DIR ${ARDONEL_PYTHON27_PREFIX}/usr)
set(Python2_EXECUTABLE ${ARDONEL_PYTHON27_PREFIX}/usr/bin/python2.7)
set(Python2_INCLUDE_DIR ${ARDONEL_PYTHON27_PREFIX}/usr/include/python2.7)
set(Python2_LIBRARY ${ARDONEL_PYTHON27_PREFIX}/usr/lib/x86_64-linux-gnu/libpython2.7.so)
find_package(Python2 REQUIRED COMPONENTS Interpreter Development)
# Debian's pyconfig.h includes <x86_64-linux-gnu/python2.7/pyconfig.h>.
set_property(TARGET Python2::Module Python2::Python APPEND PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES ${ARDONEL_PYTHON27_PREFIX}/usr/include)
