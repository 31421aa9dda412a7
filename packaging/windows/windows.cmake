# What the Windows build adds to quillet.exe: it starts with no console window
# (src/app/Console.cpp attaches to the one it was started from, if any), and
# it carries its icon, version and manifest.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QUILLET_WIN_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUILLET_WIN_ICON ${CMAKE_CURRENT_BINARY_DIR}/quillet.ico)
set(QUILLET_WIN_MANIFEST ${QUILLET_WIN_DIR}/quillet.manifest)
set(_quillet_icon_pngs)
foreach(size 16 24 32 48 64 256)
  list(APPEND _quillet_icon_pngs
       ${PROJECT_SOURCE_DIR}/packaging/icons/hicolor/${size}x${size}/apps/com.quillet_sms.Quillet.png)
endforeach()
add_custom_command(
  OUTPUT ${QUILLET_WIN_ICON}
  COMMAND Python3::Interpreter ${QUILLET_WIN_DIR}/make-ico.py ${QUILLET_WIN_ICON} ${_quillet_icon_pngs}
  DEPENDS ${QUILLET_WIN_DIR}/make-ico.py ${_quillet_icon_pngs}
  VERBATIM)
configure_file(${QUILLET_WIN_DIR}/quillet.rc.in ${CMAKE_CURRENT_BINARY_DIR}/quillet.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/quillet.rc PROPERTIES
  OBJECT_DEPENDS "${QUILLET_WIN_ICON};${QUILLET_WIN_MANIFEST}")
target_sources(quillet PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quillet.rc)
set_target_properties(quillet PROPERTIES WIN32_EXECUTABLE ON)
# The command line in UTF-16 (CommandLineToArgvW, in platform/Console.cpp):
# linked after the model library that calls it.
target_link_libraries(quillet_model PRIVATE shell32)
