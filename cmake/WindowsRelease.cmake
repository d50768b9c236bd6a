# What makes the shipped Windows files release files: kickvane.exe and gzip.dll are stripped right
# after linking, their debug information kept beside them in <file>.debug (found by gdb through the
# debug link), and they and the installer are signed with Authenticode.
#
# Signing uses a throwaway self-signed certificate made in the build folder, unless a real one is
# given: KICKVANE_SIGN_PKCS12, or KICKVANE_SIGN_CERT with KICKVANE_SIGN_KEY, and the key's password
# in the file KICKVANE_SIGN_PASSWORD_FILE (a file, so that it stays out of CMakeCache.txt).
find_program(OSSLSIGNCODE osslsigncode)
find_program(OPENSSL openssl)
set(KICKVANE_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and its key")
set(KICKVANE_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM, with its chain), used with KICKVANE_SIGN_KEY")
set(KICKVANE_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) of KICKVANE_SIGN_CERT")
set(KICKVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of the signing key, if it has one")
set(KICKVANE_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signatures (e.g. http://timestamp.digicert.com); empty: none")
if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode is needed to sign the Windows programs (scripts/install-deps.sh)")
endif()

set(KICKVANE_SIGNING_DIR ${PROJECT_BINARY_DIR}/signing)
set(sign_credentials "")
if(KICKVANE_SIGN_PKCS12)
    set(sign_credentials "-pkcs12 '${KICKVANE_SIGN_PKCS12}'")
elseif(KICKVANE_SIGN_CERT AND KICKVANE_SIGN_KEY)
    set(sign_credentials "-certs '${KICKVANE_SIGN_CERT}' -key '${KICKVANE_SIGN_KEY}'")
elseif(KICKVANE_SIGN_CERT OR KICKVANE_SIGN_KEY)
    message(FATAL_ERROR "KICKVANE_SIGN_CERT and KICKVANE_SIGN_KEY go together")
else()
    set(KICKVANE_TEST_CERTIFICATE ${KICKVANE_SIGNING_DIR}/test-certificate.pem)
    set(test_key ${KICKVANE_SIGNING_DIR}/test-key.pem)
    set(sign_credentials "-certs '${KICKVANE_TEST_CERTIFICATE}' -key '${test_key}'")
endif()
if(KICKVANE_SIGN_PASSWORD_FILE)
    string(APPEND sign_credentials " -readpass '${KICKVANE_SIGN_PASSWORD_FILE}'")
endif()
set(sign_timestamp "")
if(KICKVANE_SIGN_TIMESTAMP_URL)
    set(sign_timestamp "-ts '${KICKVANE_SIGN_TIMESTAMP_URL}'")
endif()
set(KICKVANE_SIGN_SCRIPT ${KICKVANE_SIGNING_DIR}/sign.sh)
file(CONFIGURE OUTPUT ${KICKVANE_SIGN_SCRIPT} @ONLY CONTENT [[#!/bin/sh
# sign.sh FILE: signs the Windows program FILE in place (made by CMake from cmake/WindowsRelease.cmake).
set -e
"@OSSLSIGNCODE@" sign @sign_credentials@ @sign_timestamp@ -h sha256 -n "Kickvane" -i "@KICKVANE_HOMEPAGE@" \
    -in "$1" -out "$1.signing" >/dev/null
mv -f "$1.signing" "$1"
]])
file(CHMOD ${KICKVANE_SIGN_SCRIPT} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)

# The throwaway certificate: made once per build folder, trusted by nothing; tests verify against it.
add_custom_target(signing-certificate)
if(KICKVANE_TEST_CERTIFICATE)
    if(NOT OPENSSL)
        message(FATAL_ERROR "openssl is needed to make the test signing certificate (scripts/install-deps.sh)")
    endif()
    add_custom_command(OUTPUT ${KICKVANE_TEST_CERTIFICATE} ${test_key}
        COMMAND ${OPENSSL} genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out ${test_key}
        COMMAND ${OPENSSL} req -x509 -key ${test_key} -sha256 -days 365 -batch
                -subj "/CN=Kickvane test signing - not trusted"
                -addext "keyUsage=critical,digitalSignature"
                -addext "extendedKeyUsage=codeSigning"
                -out ${KICKVANE_TEST_CERTIFICATE}
        COMMENT "Making a throwaway code-signing certificate"
        VERBATIM)
    add_custom_target(signing-test-certificate DEPENDS ${KICKVANE_TEST_CERTIFICATE} ${test_key})
    add_dependencies(signing-certificate signing-test-certificate)
endif()

# kickvane_ship_windows_binary(TARGET): strips and signs TARGET's file after each link.
function(kickvane_ship_windows_binary target)
    add_dependencies(${target} signing-certificate)
    set(file $<TARGET_FILE:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${file}.debug ${file}
        COMMAND ${KICKVANE_SIGN_SCRIPT} ${file}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        COMMENT "Stripping and signing $<TARGET_FILE_NAME:${target}>"
        VERBATIM)
endfunction()
