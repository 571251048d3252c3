# Finds what the Python module needs (an interpreter with its development files, and pybind11)
# without failing, and says whether everything is there in PARTFAM_PYTHON_TOOLS_FOUND.
#
# Debian's pybind11 package goes with Debian's interpreter. The first python3 on PATH may be
# another one (pyenv, a toolchain's own), whose headers or packages do not match; so unless the
# caller names an interpreter or works in a virtual environment, /usr/bin/python3 is taken when
# pybind11 comes from /usr.
set(PARTFAM_PYTHON_TOOLS_FOUND OFF)
if(NOT Python3_EXECUTABLE AND NOT DEFINED ENV{VIRTUAL_ENV} AND EXISTS /usr/bin/python3
   AND EXISTS /usr/include/pybind11/pybind11.h)
    set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 3.7 QUIET COMPONENTS Interpreter Development.Module OPTIONAL_COMPONENTS Development.Embed)
if(Python3_Interpreter_FOUND AND Python3_Development.Module_FOUND)
    find_package(pybind11 2.6 CONFIG QUIET)
    if(pybind11_FOUND)
        set(PARTFAM_PYTHON_TOOLS_FOUND ON)
        # For scripts that run the built module (CI's install check).
        set(PARTFAM_PYTHON_EXECUTABLE ${Python3_EXECUTABLE} CACHE INTERNAL "Interpreter the Python module is built for")
    endif()
endif()
