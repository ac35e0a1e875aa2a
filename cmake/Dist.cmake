# The distribution folder (build/dist): what a user copies and starts setup from.
# `cmake --build build --target dist` makes it; the default build makes it too.
#   setup         the program, under the name that makes it install itself
#   README.TXT    the readme for users of the distribution
#   lpd.html      the user's guide
#   ebcdic52.*    the ten EBCDIC mapping files
set(LPD_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(_dist_files)
function(lpd_dist_file source name)
  set(_out ${LPD_DIST_DIR}/${name})
  add_custom_command(OUTPUT ${_out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${LPD_DIST_DIR}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${_out}
                     DEPENDS ${source} VERBATIM)
  set(_dist_files ${_dist_files} ${_out} PARENT_SCOPE)
endfunction()

lpd_dist_file(${CMAKE_SOURCE_DIR}/res/setup/README.TXT README.TXT)
lpd_dist_file(${CMAKE_SOURCE_DIR}/res/help/lpd.html lpd.html)
foreach(ext map fr fin rus ita ice uk ger spa dk)
  lpd_dist_file(${CMAKE_SOURCE_DIR}/res/ebcdic/ebcdic52.${ext} ebcdic52.${ext})
endforeach()
add_custom_command(OUTPUT ${LPD_DIST_DIR}/setup
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${LPD_DIST_DIR}
                   COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lpd> ${LPD_DIST_DIR}/setup
                   DEPENDS lpd $<TARGET_FILE:lpd> VERBATIM)
add_custom_target(dist ALL DEPENDS ${_dist_files} ${LPD_DIST_DIR}/setup)
