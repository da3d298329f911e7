# Installing Tavik: the program, and a desktop entry with its icon so that desktop launchers find
# it. The project's version reaches the program (and the tests of its views) here as well, for the
# about panel.
include(GNUInstallDirs)

target_compile_definitions(tavik_ui PUBLIC TAVIK_VERSION="${PROJECT_VERSION}")

# A build without the program (the sanitizer pass) installs nothing of it.
if(NOT TARGET Tavik)
  return()
endif()
install(TARGETS Tavik RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/src/Tavik/TavikApp/io.tavik.Tavik.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_SOURCE_DIR}/src/Tavik/TavikApp/io.tavik.Tavik.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
