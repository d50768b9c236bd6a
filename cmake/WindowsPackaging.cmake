# What a Windows user downloads: the installer KickvaneSetup-<version>.exe (NSIS) and the portable
# kickvane-<version>-win64.zip, both from the cross-built programs, stripped and signed as they were
# linked (cmake/WindowsRelease.cmake); the installer is signed as makensis makes it.
# Both are made by `cmake --build --preset windows` and land in the build folder.
find_program(MAKENSIS makensis)
find_program(ICOTOOL icotool)

set(KICKVANE_INSTALLER ${PROJECT_BINARY_DIR}/KickvaneSetup-${PROJECT_VERSION}.exe)
set(KICKVANE_ZIP ${PROJECT_BINARY_DIR}/kickvane-${PROJECT_VERSION}-win64.zip)
set(KICKVANE_ICON ${PROJECT_BINARY_DIR}/kickvane.ico)

# The program icon, from the drawn sizes.
set(icon_dir ${PROJECT_SOURCE_DIR}/data/icons/hicolor)
set(icon_pngs ${icon_dir}/16x16/apps/kickvane.png ${icon_dir}/32x32/apps/kickvane.png
              ${icon_dir}/48x48/apps/kickvane.png ${icon_dir}/256x256/apps/kickvane.png)
add_custom_command(OUTPUT ${KICKVANE_ICON}
    COMMAND ${ICOTOOL} -c -o ${KICKVANE_ICON} ${icon_pngs}
    DEPENDS ${icon_pngs}
    COMMENT "Making the program icon"
    VERBATIM)

# The installer takes kickvane.exe and gzip.dll from this folder.
set(KICKVANE_FILES $<TARGET_FILE_DIR:kickvane>)
set(KICKVANE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(${PROJECT_SOURCE_DIR}/data/windows/kickvane.nsi.in ${PROJECT_BINARY_DIR}/kickvane.nsi.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/kickvane.nsi INPUT ${PROJECT_BINARY_DIR}/kickvane.nsi.in)

add_custom_command(OUTPUT ${KICKVANE_INSTALLER}
    COMMAND ${MAKENSIS} -V2 -NOCD ${PROJECT_BINARY_DIR}/kickvane.nsi
    DEPENDS kickvane gzipcodec signing-certificate ${KICKVANE_ICON} ${PROJECT_BINARY_DIR}/kickvane.nsi
            ${PROJECT_SOURCE_DIR}/data/windows/kickvane.nsi.in ${KICKVANE_LICENSE} ${KICKVANE_SIGN_SCRIPT}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Making the installer KickvaneSetup-${PROJECT_VERSION}.exe"
    VERBATIM)
add_custom_target(windows-installer ALL DEPENDS ${KICKVANE_INSTALLER})

# The portable zip: one folder holding the program, its codec library and the licence.
set(zip_root ${PROJECT_BINARY_DIR}/zip/kickvane-${PROJECT_VERSION}-win64)
add_custom_command(OUTPUT ${KICKVANE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_root}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kickvane> $<TARGET_FILE:gzipcodec> ${zip_root}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${zip_root}/LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/zip
            ${CMAKE_COMMAND} -E tar cf ${KICKVANE_ZIP} --format=zip kickvane-${PROJECT_VERSION}-win64
    DEPENDS kickvane gzipcodec
    COMMENT "Making kickvane-${PROJECT_VERSION}-win64.zip"
    VERBATIM)
add_custom_target(windows-zip ALL DEPENDS ${KICKVANE_ZIP})
