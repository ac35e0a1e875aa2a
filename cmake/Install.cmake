# Installation (cmake --install build [--prefix DIR] [--strip]): the server as bin/vlpd,
# its EBCDIC mapping files in share/vlpd (where the installed server looks for them), the
# desktop entry and hicolor icons, the manual page vlpd(8), the system service
# vlpd.service with its socket unit vlpd.socket, the service's settings file
# etc/vlpd/vlpd.conf (/etc/vlpd below /usr), and README, LICENSE, copyright and
# changelog in share/doc/vlpd.
# The installed names are vlpd's, so that they clash with no lpr or LPRng package; the
# build's own program stays build/lpd.
include(GNUInstallDirs)

set(VLPD_NAME vlpd)
set(VLPD_DATADIR ${CMAKE_INSTALL_DATADIR}/${VLPD_NAME})  # InstallPaths.h: DATA_FOLDER
set(VLPD_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${VLPD_NAME})
# systemd's units of the system live in lib/systemd/system below the prefix.
set(VLPD_UNITDIR lib/systemd/system)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_vlpd_gen ${CMAKE_BINARY_DIR}/install)
file(MAKE_DIRECTORY ${_vlpd_gen})

find_program(GZIP_PROGRAM gzip REQUIRED)

# The program, under its installed name; stripped with --strip (and in the package).
install(PROGRAMS $<TARGET_FILE:lpd> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${VLPD_NAME})
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                    --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${VLPD_NAME}\"
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"strip failed on ${VLPD_NAME}\")
    endif()
  endif()")

# The ten country mapping files.
file(GLOB _vlpd_maps CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/ebcdic/ebcdic52.*)
install(FILES ${_vlpd_maps} DESTINATION ${VLPD_DATADIR})

# Desktop entry: the one of res/, under the installed program's and icon's name.
file(READ ${CMAKE_SOURCE_DIR}/res/lpd.desktop _vlpd_desktop)
string(REGEX REPLACE "\nExec=lpd" "\nExec=${VLPD_NAME}" _vlpd_desktop "${_vlpd_desktop}")
string(REGEX REPLACE "\nIcon=lpd" "\nIcon=${VLPD_NAME}" _vlpd_desktop "${_vlpd_desktop}")
file(CONFIGURE OUTPUT ${_vlpd_gen}/${VLPD_NAME}.desktop CONTENT "${_vlpd_desktop}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/lpd.desktop)
install(FILES ${_vlpd_gen}/${VLPD_NAME}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Icons: the SVG as the scalable one, and PNGs of the usual hicolor sizes made from it.
set(VLPD_ICON_SIZES 16 22 24 32 48 64 128 256)
add_executable(render_icon ${CMAKE_SOURCE_DIR}/tools/render_icon.cpp)
target_link_libraries(render_icon PRIVATE Qt6::Gui Qt6::Svg)
set(_vlpd_pngs)
foreach(size IN LISTS VLPD_ICON_SIZES)
  set(_png ${_vlpd_gen}/icons/${size}x${size}/${VLPD_NAME}.png)
  add_custom_command(OUTPUT ${_png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${_vlpd_gen}/icons/${size}x${size}
                     COMMAND render_icon ${CMAKE_SOURCE_DIR}/res/icons/lpd.svg ${_png} ${size}
                     DEPENDS render_icon ${CMAKE_SOURCE_DIR}/res/icons/lpd.svg
                     COMMENT "Icon ${size}x${size}" VERBATIM)
  list(APPEND _vlpd_pngs ${_png})
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/res/icons/lpd.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${VLPD_NAME}.svg)

# Manual page and Debian changelog, compressed without a time stamp (gzip -n), so the
# same sources give the same bytes.
set(_vlpd_man ${_vlpd_gen}/${VLPD_NAME}.8.gz)
set(_vlpd_changelog ${_vlpd_gen}/changelog.Debian.gz)
add_custom_command(OUTPUT ${_vlpd_man}
                   COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/res/vlpd.8 > ${_vlpd_man}
                   DEPENDS ${CMAKE_SOURCE_DIR}/res/vlpd.8 COMMENT "Manual page vlpd(8)")
add_custom_command(OUTPUT ${_vlpd_changelog}
                   COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/res/debian/changelog
                           > ${_vlpd_changelog}
                   DEPENDS ${CMAKE_SOURCE_DIR}/res/debian/changelog COMMENT "changelog.Debian.gz")
add_custom_target(vlpd_install_files ALL DEPENDS ${_vlpd_pngs} ${_vlpd_man} ${_vlpd_changelog})
install(FILES ${_vlpd_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The system service, its socket unit and the service's settings file. Their paths are
# the installation's, whatever the prefix (/usr in the package, /usr/local by default):
# set when installing.
install(CODE "set(VLPD_UNIT_SOURCE_DIR \"${CMAKE_SOURCE_DIR}/res\")
              set(VLPD_UNIT_WORK \"${_vlpd_gen}/unit\")
              set(VLPD_UNIT_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${VLPD_NAME}\")
              set(VLPD_UNIT_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${VLPD_DATADIR}\")
              set(VLPD_UNIT_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VLPD_UNITDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallUnit.cmake)

# Documentation.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
              ${CMAKE_SOURCE_DIR}/res/debian/copyright ${_vlpd_changelog}
        DESTINATION ${VLPD_DOCDIR})
