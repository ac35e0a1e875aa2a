# The Debian package vlpd (cpack -G DEB in the build directory): everything Install.cmake
# installs, below /usr (the service's settings in /etc/vlpd), the program stripped, its
# library dependencies from dpkg-shlibdeps, and the maintainer scripts of res/debian. It
# holds no file that CUPS, lpr or LPRng install.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vlpd)
set(CPACK_PACKAGE_VENDOR "the Varnix LPD developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LPD print server for Unix and AS/400 hosts")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME vlpd)
# Keep the release in step with res/debian/changelog.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the Varnix LPD developers <vlpd@varnix.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# "Courier New" of the page queues resolves to Liberation Mono; the Noto faces print the
# scripts it lacks (Hebrew, Arabic, Indic, CJK...); CUPS prints; xdg-open opens job
# files, the output folder and printed documents. The libraries (HarfBuzz and its
# subsetter, FreeType, FriBidi, fontconfig) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-liberation, fonts-noto-core, fonts-noto-cjk, fonts-urw-base35, cups-daemon, xdg-utils")
# The maintainer scripts give the program the port's capability (setcap) and enable and
# start the system service; /etc/vlpd/vlpd.conf is a conffile, so dpkg keeps its edits.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/res/debian/postinst ${CMAKE_SOURCE_DIR}/res/debian/prerm
    ${CMAKE_SOURCE_DIR}/res/debian/postrm ${CMAKE_SOURCE_DIR}/res/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "rlpr")
# The synopsis is the summary above; this is the extended description (CPack indents it
# and turns the empty line into a paragraph break).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vlpd speaks the server side of the LPD protocol (RFC 1179) on port 515, so
that Unix hosts (lpr, rlpr, the lpd backend of CUPS) and AS/400 hosts print
on this computer's CUPS printers or on a built-in printer that writes PDF
files. Jobs are kept in per-queue spool directories and survive restarts;
queues take text laid out on pages, raw data, PDF and PostScript documents,
and AS/400 SCS print data in EBCDIC.

It runs as a desktop program with a job list window and a tray icon, or
without windows as the system service vlpd.service, and its queues are
managed from the shell with vlpd queue.")
include(CPack)
