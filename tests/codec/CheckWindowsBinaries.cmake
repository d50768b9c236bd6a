# cmake -DOBJDUMP=<objdump> -DLIBRARY=<gzip.dll> -DFOLDER=<bin> -P CheckWindowsBinaries.cmake
# gzip.dll exports exactly its eight functions under their plain names, and it and every program in
# FOLDER import only from the DLLs that come with Windows.
cmake_minimum_required(VERSION 3.25)

set(expected_exports
    Compress CreateCompression CreateDecompression Decompress
    DestroyCompression DestroyDecompression InitCompression InitDecompression)
set(system_dlls
    advapi32 bcrypt comctl32 comdlg32 crypt32 d2d1 dnsapi dwmapi dwrite gdi32 imm32 iphlpapi kernel32
    msftedit msimg32 msvcrt ntdll ole32 oleacc oleaut32 propsys riched20 secur32 setupapi shcore shell32
    shlwapi uiautomationcore user32 userenv usp10 uxtheme version windowscodecs winhttp wininet winmm
    ws2_32 wtsapi32)

function(read_headers file out)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_headers(${LIBRARY} text)
# The names follow "[Ordinal/Name Pointer] Table", one "[   n] Name" a line, up to a blank line.
string(FIND "${text}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} has no export name table")
endif()
string(SUBSTRING "${text}" ${start} -1 table)
string(FIND "${table}" "\n\n" stop)
string(SUBSTRING "${table}" 0 ${stop} table)
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(exports)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND exports "${name}")
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
    message(FATAL_ERROR "${LIBRARY} exports [${exports}], not exactly [${expected_exports}]")
endif()

file(GLOB binaries ${FOLDER}/*.exe ${FOLDER}/*.dll)
list(LENGTH binaries count)
if(count LESS 2)
    message(FATAL_ERROR "no programs found in ${FOLDER}")
endif()
foreach(binary IN LISTS binaries)
    read_headers(${binary} text)
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${text}")
    set(imports)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^DLL Name: " "" import "${line}")
        list(APPEND imports "${import}")
        string(REGEX REPLACE "\\.[dD][lL][lL]$" "" dll "${import}")
        string(TOLOWER "${dll}" dll)
        if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
            message(FATAL_ERROR "${binary} imports ${import}, which is not a Windows system DLL")
        endif()
    endforeach()
    message(STATUS "${binary}: ${imports}")
endforeach()
message(STATUS "gzip.dll exports: ${exports}")
