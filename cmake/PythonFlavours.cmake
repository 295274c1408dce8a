# Everything that touches the Python C interface is built once per interpreter,
# a "flavour": each folder adds those targets in a loop over
# ARDONEL_PYTHON_FLAVOURS (py2, py3 or both, set in the top CMakeLists.txt). A
# flavour's targets carry its suffix, and its importable tree is
# ${CMAKE_BINARY_DIR}/<tree>: put that folder on PYTHONPATH to import _Ardonel
# and nebu.

set(ARDONEL_py2_TREE python2.7)
set(ARDONEL_py2_MODULE Python2::Module)
set(ARDONEL_py2_EMBED Python2::Python)
set(ARDONEL_py2_EXECUTABLE ${Python2_EXECUTABLE})
# The unpacked interpreter needs its own lib folder for ssl and ctypes, and an
# embedding program needs to be told its prefix.
set(ARDONEL_py2_ENVIRONMENT
  LD_LIBRARY_PATH=${ARDONEL_PYTHON27_PREFIX}/usr/lib/x86_64-linux-gnu
  PYTHONHOME=${ARDONEL_PYTHON27_PREFIX}/usr)

set(ARDONEL_py3_TREE python3)
set(ARDONEL_py3_MODULE Python3::Module)
set(ARDONEL_py3_EMBED Python3::Python)
set(ARDONEL_py3_EXECUTABLE ${Python3_EXECUTABLE})
set(ARDONEL_py3_ENVIRONMENT)

# Sanitized extensions run in an interpreter that is not: preload the runtime.
# Python itself keeps memory until exit, so leak checking is left to the C++
# tests.
if(ARDONEL_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE ARDONEL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
    OUTPUT_VARIABLE ARDONEL_UBSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ARDONEL_PYTHON_SANITIZER_ENVIRONMENT
    LD_PRELOAD=${ARDONEL_ASAN_RUNTIME}:${ARDONEL_UBSAN_RUNTIME}
    ASAN_OPTIONS=detect_leaks=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
else()
  set(ARDONEL_PYTHON_SANITIZER_ENVIRONMENT)
endif()

# The folder of a flavour's importable tree.
function(ardonel_flavour_tree flavour out)
  set(${out} ${CMAKE_BINARY_DIR}/${ARDONEL_${flavour}_TREE} PARENT_SCOPE)
endfunction()

# Makes `target` a Python extension module `name` of `flavour`, placed in
# `folder` (relative to the flavour's tree; "." for its top).
function(ardonel_python_extension target flavour name folder)
  ardonel_flavour_tree(${flavour} tree)
  target_link_libraries(${target} PRIVATE ${ARDONEL_${flavour}_MODULE})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${tree}/${folder})
endfunction()
