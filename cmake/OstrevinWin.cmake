# The Windows desktop program OstrevinWin (Windows tree only): the windows
# (Ostrevin/Windows, with ProgramBuildWin.cpp for what the Windows build does
# differently) over the file layer's Windows build (ostrevin_files) and the
# Windows security layer (ostrevin_win). The same sources as Ostrevin; the
# program is build-win/Ostrevin/OstrevinWin.exe. It starts the engine as
# kestrunw.exe through the system's search order, so the engine is copied
# beside it (build-win/Kestrune/kestrunw.exe stays the tested original).
#
# Deferred to the end of the top directory, so that the file layer's targets
# exist whatever the order of the directories.
function(ostrevin_win_program)
  if(ENGINE_BUILD_TESTS)
    # For its end-to-end tests (tests/ostrevinwin, run from the Linux tree):
    # presses its buttons and answers its boxes by window messages.
    add_executable(window_press ${PROJECT_SOURCE_DIR}/tests/support/win/WindowPress.cpp)
    target_link_libraries(window_press PRIVATE project_options shell32)
    target_compile_definitions(window_press PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
    set_target_properties(window_press PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                          ${PROJECT_BINARY_DIR}/Ostrevin)
  endif()
  if(NOT TARGET ostrevin_files)
    message(STATUS "OstrevinWin: the file layer's Windows build (ostrevin_files) is missing")
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Ostrevin/Windows/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/ProgramBuildLinux\\.cpp$")
  add_library(ostrevin_windows STATIC ${srcs})
  target_link_libraries(ostrevin_windows PUBLIC ostrevin_files ostrevin_win)
  if(ENGINE_BUILD_TESTS)
    target_compile_definitions(ostrevin_windows PRIVATE OSTREVIN_TEST_SEAMS)
  endif()

  # A window program (no console); main() stays the entry, as on Linux.
  add_executable(OstrevinWin WIN32 ${PROJECT_SOURCE_DIR}/Ostrevin/OstrevinMain.cpp)
  target_link_libraries(OstrevinWin PRIVATE ostrevin_windows setacl_static)
  target_link_options(OstrevinWin PRIVATE -static -mwindows)
  set_target_properties(OstrevinWin PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                        ${PROJECT_BINARY_DIR}/Ostrevin)
  add_dependencies(OstrevinWin kestrunw)
  add_custom_command(TARGET OstrevinWin POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kestrunw>
                             $<TARGET_FILE_DIR:OstrevinWin>/kestrunw.exe)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ostrevin_win_program)
