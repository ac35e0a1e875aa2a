# Installs the system service vlpd.service, its socket unit vlpd.socket and the
# service's settings file vlpd.conf, every path in them following the installation's
# prefix: the program (VLPD_UNIT_PROGRAM) in the Exec lines, the settings file in the
# settings folder of the prefix (/etc/vlpd for /usr, <prefix>/etc/vlpd otherwise), the
# mapping files in <prefix>/share/vlpd. An existing settings file is kept (the
# administrator's edits). Run by cmake --install; the variables come from Install.cmake.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_etc "/etc")
else()
  set(_etc "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(_conf "${_etc}/vlpd/vlpd.conf")

file(READ "${VLPD_UNIT_SOURCE_DIR}/lpd.service" _service)
string(REGEX REPLACE "(\n(Exec[A-Za-z]*)=[-@:+!]*)/[^ \n]*/v?lpd([ \n])"
       "\\1${VLPD_UNIT_PROGRAM}\\3" _service "${_service}")
string(REPLACE " --config /etc/vlpd/vlpd.conf" " --config ${_conf}" _service "${_service}")
# ConfigurationDirectory= is always /etc/<name>: only where the settings file is there.
if(NOT _etc STREQUAL "/etc")
  string(REGEX REPLACE "\nConfigurationDirectory=[^\n]*" "" _service "${_service}")
endif()
file(READ "${VLPD_UNIT_SOURCE_DIR}/lpd.socket" _socket)
file(READ "${VLPD_UNIT_SOURCE_DIR}/vlpd.conf" _settings)
string(REPLACE "/etc/vlpd/vlpd.conf" "${_conf}" _settings "${_settings}")
string(REPLACE "/usr/share/vlpd/" "${VLPD_UNIT_DATADIR}/" _settings "${_settings}")

# One work folder per destination, so that installations into several prefixes at once
# (tests, packaging) do not write the same file.
string(MD5 _where "$ENV{DESTDIR}${VLPD_UNIT_DESTINATION}")
set(_work "${VLPD_UNIT_WORK}/${_where}")
file(WRITE "${_work}/vlpd.service" "${_service}")
file(WRITE "${_work}/vlpd.socket" "${_socket}")
file(WRITE "${_work}/vlpd.conf" "${_settings}")
file(INSTALL DESTINATION "${VLPD_UNIT_DESTINATION}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${_work}/vlpd.service" "${_work}/vlpd.socket")
if(EXISTS "$ENV{DESTDIR}${_conf}")
  message(STATUS "Kept: $ENV{DESTDIR}${_conf}")
else()
  file(INSTALL DESTINATION "${_etc}/vlpd" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${_work}/vlpd.conf")
endif()
