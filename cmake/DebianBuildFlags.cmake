# Compiles and links with the flags a Debian package build gets from dpkg-buildflags, all hardening
# features on (DEB_BUILD_MAINT_OPTIONS=hardening=+all): fortified functions, stack protector, format
# checks, RELRO and BIND_NOW. Position-independent executables are asked for explicitly as well.
# Included from the top-level CMakeLists.txt, before any target, when KICKVANE_DEB_BUILDFLAGS is on.
find_program(KICKVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KICKVANE_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "KICKVANE_DEB_BUILDFLAGS=ON needs dpkg-buildflags (package dpkg-dev)")
endif()

function(kickvane_dpkg_buildflags name out)
    # From the source folder, so -ffile-prefix-map maps it to "." and the binaries carry no build path.
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${KICKVANE_DPKG_BUILDFLAGS} --get ${name}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    set(${out} "${flags}" PARENT_SCOPE)
endfunction()

kickvane_dpkg_buildflags(CPPFLAGS kickvane_deb_cppflags)
kickvane_dpkg_buildflags(CFLAGS kickvane_deb_cflags)
kickvane_dpkg_buildflags(CXXFLAGS kickvane_deb_cxxflags)
kickvane_dpkg_buildflags(LDFLAGS kickvane_deb_ldflags)
# CMake has no CPPFLAGS of its own; the preprocessor flags go with each language's.
string(APPEND CMAKE_C_FLAGS " ${kickvane_deb_cppflags} ${kickvane_deb_cflags}")
string(APPEND CMAKE_CXX_FLAGS " ${kickvane_deb_cppflags} ${kickvane_deb_cxxflags}")
foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${kickvane_deb_ldflags}")
endforeach()
message(STATUS "dpkg-buildflags: CXXFLAGS ${kickvane_deb_cppflags} ${kickvane_deb_cxxflags}; LDFLAGS ${kickvane_deb_ldflags}")

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
