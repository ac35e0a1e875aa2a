# Installs the system service as vlpd.service, its Exec lines naming the installed
# program (VLPD_UNIT_PROGRAM) in place of the path they were written with. Run by
# cmake --install; the variables come from Install.cmake.
file(READ "${VLPD_UNIT_SOURCE}" _unit)
string(REGEX REPLACE "(\n(Exec[A-Za-z]*)=[-@:+!]*)/[^ \n]*/v?lpd([ \n])"
       "\\1${VLPD_UNIT_PROGRAM}\\3" _unit "${_unit}")
# One work folder per destination, so that installations into several prefixes at once
# (tests, packaging) do not write the same file.
string(MD5 _where "$ENV{DESTDIR}${VLPD_UNIT_DESTINATION}")
set(_file "${VLPD_UNIT_WORK}/${_where}/vlpd.service")
file(WRITE "${_file}" "${_unit}")
file(INSTALL DESTINATION "${VLPD_UNIT_DESTINATION}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${_file}")
