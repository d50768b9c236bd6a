# Compresses INPUT into OUTPUT the way Debian wants manual pages and changelogs: gzip -9n, best
# compression and no file name or time in the header, so every build gives the same bytes.
#     cmake -DGZIP=/usr/bin/gzip -DINPUT=... -DOUTPUT=... -P Gzip.cmake
foreach(parameter GZIP INPUT OUTPUT)
    if("${${parameter}}" STREQUAL "")
        message(FATAL_ERROR "Gzip.cmake: -D${parameter}=... is missing")
    endif()
endforeach()
execute_process(COMMAND "${GZIP}" -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "Gzip.cmake: gzip ${INPUT} failed (${result})")
endif()
