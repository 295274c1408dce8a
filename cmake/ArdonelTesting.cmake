# How the test folders register their tests with CTest.
#
# Test names: <area>.<Suite>.<Test>. The area is the test folder's path below
# tests/ with dots for slashes, the folder mirroring the sources it tests
# (digitizer.module.ArdonelBirth.DeathKeepsTheModuleWorking). Tests that run
# under one interpreter put its flavour first, and a Python test file is a
# suite of its own (py3.framework.python.test_unwrap). So `ctest -R '^py3\.'`
# runs one interpreter's tests and `ctest -R 'framework\.python\.'` one
# folder's.
include(GoogleTest)

# The prefix of the tests of the calling folder: "<area>." or, given a
# flavour, "<flavour>.<area>.".
function(ardonel_test_prefix out)
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "." area "${area}")
  if(ARGC GREATER 1)
    set(${out} ${ARGV1}.${area}. PARENT_SCOPE)
  else()
    set(${out} ${area}. PARENT_SCOPE)
  endif()
endfunction()

# The folder of a flavour's test extensions (such as _ProbeMap), kept out of
# its importable tree.
function(ardonel_test_extension_tree flavour out)
  set(${out} ${CMAKE_BINARY_DIR}/tests/${ARDONEL_${flavour}_TREE} PARENT_SCOPE)
endfunction()

# Registers the tests of a GoogleTest program that needs no interpreter.
function(ardonel_gtest target)
  ardonel_test_prefix(prefix)
  gtest_discover_tests(${target} TEST_PREFIX ${prefix})
endfunction()

# Registers the tests of a GoogleTest program that embeds the flavour's
# interpreter.
function(ardonel_embedded_gtest target flavour)
  ardonel_test_prefix(prefix ${flavour})
  # The embedded interpreter needs only its home; one variable, since a list
  # would not survive the test discovery's command line.
  set(environment ${ARDONEL_${flavour}_ENVIRONMENT})
  list(FILTER environment INCLUDE REGEX "^PYTHONHOME=")
  gtest_discover_tests(${target}
    TEST_PREFIX ${prefix}
    PROPERTIES ENVIRONMENT "${environment}")
endfunction()

# Registers every test_*.py of the calling folder, run there with unittest
# under the flavour's interpreter, with its importable tree and the folders
# given after the flavour on PYTHONPATH.
function(ardonel_python_tests flavour)
  file(GLOB test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
  ardonel_test_prefix(prefix ${flavour})
  ardonel_flavour_tree(${flavour} tree)
  string(JOIN ":" python_path ${tree} ${ARGN})
  # Byte code stays out of the source tree.
  set(environment PYTHONPATH=${python_path} PYTHONDONTWRITEBYTECODE=1
    ${ARDONEL_${flavour}_ENVIRONMENT} ${ARDONEL_PYTHON_SANITIZER_ENVIRONMENT})
  foreach(test_file IN LISTS test_files)
    get_filename_component(stem ${test_file} NAME_WE)
    add_test(NAME ${prefix}${stem}
      COMMAND ${ARDONEL_${flavour}_EXECUTABLE} -m unittest -v ${stem}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${prefix}${stem} PROPERTIES ENVIRONMENT "${environment}")
  endforeach()
endfunction()
