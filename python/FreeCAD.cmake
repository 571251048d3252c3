# The FreeCAD integration: the partfam-freecad command (a launcher of partfam.freecad.cli for the
# interpreter the module is built for), the macro, and their tests, which need FreeCAD itself.

# In the build tree the launcher finds the package in the build folder; installed, in the prefix's
# package folder, by a path relative to bin/ so that the prefix can move.
set(PARTFAM_LAUNCHER_PACKAGES ${PARTFAM_PYTHON_MODULE_DIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/partfam-freecad.in ${CMAKE_CURRENT_BINARY_DIR}/partfam-freecad @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(IS_ABSOLUTE "${PARTFAM_PYTHON_INSTALL_DIR}")
    set(PARTFAM_LAUNCHER_PACKAGES ${PARTFAM_PYTHON_INSTALL_DIR})
else()
    file(RELATIVE_PATH PARTFAM_LAUNCHER_PACKAGES /${CMAKE_INSTALL_BINDIR} /${PARTFAM_PYTHON_INSTALL_DIR})
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/partfam-freecad.in ${CMAKE_CURRENT_BINARY_DIR}/install/partfam-freecad @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/install/partfam-freecad DESTINATION ${CMAKE_INSTALL_BINDIR})

# The macro, installed where a user copies it from into FreeCAD's macro folder; it finds the
# package as the launcher does. The build tree's copy serves the screenshot.
set(PARTFAM_MACRO_PACKAGES ${PARTFAM_PYTHON_MODULE_DIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/InsertFamilyMember.FCMacro.in
               ${CMAKE_CURRENT_BINARY_DIR}/InsertFamilyMember.FCMacro @ONLY)
set(partfam_macro_dir ${CMAKE_INSTALL_DATADIR}/partfam/freecad)
if(IS_ABSOLUTE "${PARTFAM_PYTHON_INSTALL_DIR}")
    set(PARTFAM_MACRO_PACKAGES ${PARTFAM_PYTHON_INSTALL_DIR})
else()
    file(RELATIVE_PATH PARTFAM_MACRO_PACKAGES /${partfam_macro_dir} /${PARTFAM_PYTHON_INSTALL_DIR})
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/InsertFamilyMember.FCMacro.in
               ${CMAKE_CURRENT_BINARY_DIR}/install/InsertFamilyMember.FCMacro @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install/InsertFamilyMember.FCMacro DESTINATION ${partfam_macro_dir})

if(PARTFAM_BUILD_TESTS)
    # unittest rather than pytest, so that a test module skipped for want of FreeCAD says so in a
    # line CTest recognises.
    file(GLOB partfam_freecad_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/freecad/test_*.py)
    foreach(test ${partfam_freecad_tests})
        get_filename_component(name ${test} NAME_WE)
        add_test(NAME python.freecad.${name} COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/freecad)
        set_tests_properties(python.freecad.${name} PROPERTIES
            ENVIRONMENT "PYTHONPATH=${PARTFAM_PYTHON_MODULE_DIR}:${CMAKE_CURRENT_SOURCE_DIR}/tests;PYTHONDONTWRITEBYTECODE=1;PARTFAM_EXAMPLES=${PROJECT_SOURCE_DIR}/examples;PARTFAM_FREECAD_CLI=${CMAKE_CURRENT_BINARY_DIR}/partfam-freecad;QT_QPA_PLATFORM=offscreen"
            SKIP_REGULAR_EXPRESSION "skipped 'FreeCAD is not installed"
            TIMEOUT 300)
    endforeach()
endif()
