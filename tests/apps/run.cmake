# Runs one program once and checks what it did. Called by the tests that vrn_add_program_test
# registers; every check that is not asked for is not made.
#
#   -DPROGRAM=path        the program
#   -DARGS=a<US>b<US>c    its arguments, joined by the ASCII unit separator
#   -DWORK_DIR=dir        emptied, then the program runs in it (relative paths land there)
#   -DSTATUS=n            the exit status it must give
#   -DSTDOUT=regex        stdout must match
#   -DSTDERR=regex        stderr must match ("^$" for silence)
#   -DOUTPUT=file         a file it must leave (relative to WORK_DIR)
#   -DOUTPUT_HEX=hex      the first bytes that file must start with, in lower-case hex
#   -DOUTPUT_MATCH=regex  the text that file must match
#   -DEXISTING=file       put a file with known bytes there first; it must come out byte-identical
#   -DNEEDS_GL=ON         a failure to create a headless GL context skips the test unless CI=true
foreach(var PROGRAM WORK_DIR STATUS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run.cmake needs -D${var}=...")
    endif()
endforeach()

string(ASCII 31 separator)
string(REPLACE "${separator}" ";" ARGS "${ARGS}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(existing_text "bytes that were here before the program ran\n")
if(DEFINED EXISTING)
    file(WRITE ${WORK_DIR}/${EXISTING} "${existing_text}")
endif()

execute_process(COMMAND ${PROGRAM} ${ARGS} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

get_filename_component(program_name ${PROGRAM} NAME)
string(REPLACE ";" " " shown_args "${ARGS}")
set(context "${program_name} ${shown_args}\n--- exit status: ${status}\n--- stdout:\n${out}\n--- stderr:\n${err}")

if(NEEDS_GL AND err MATCHES "headless GL context|EGL")
    if("$ENV{CI}" STREQUAL "true")
        message(FATAL_ERROR "no headless GL context, and CI=true needs one\n${context}")
    endif()
    message("skipped: no headless GL context on this machine\n${context}")
    return()
endif()

set(problems "")
if(NOT status STREQUAL STATUS)
    string(APPEND problems "exit status ${status}, expected ${STATUS}\n")
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
    string(APPEND problems "stdout does not match '${STDOUT}'\n")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
    string(APPEND problems "stderr does not match '${STDERR}'\n")
endif()
if(DEFINED OUTPUT)
    if(NOT EXISTS ${WORK_DIR}/${OUTPUT})
        string(APPEND problems "no output file ${OUTPUT}\n")
    else()
        if(DEFINED OUTPUT_HEX)
            string(LENGTH "${OUTPUT_HEX}" hex_length)
            math(EXPR byte_count "${hex_length} / 2")
            file(READ ${WORK_DIR}/${OUTPUT} head LIMIT ${byte_count} HEX)
            if(NOT head STREQUAL OUTPUT_HEX)
                string(APPEND problems "${OUTPUT} starts with ${head}, expected ${OUTPUT_HEX}\n")
            endif()
        endif()
        if(DEFINED OUTPUT_MATCH)
            file(READ ${WORK_DIR}/${OUTPUT} text)
            if(NOT text MATCHES "${OUTPUT_MATCH}")
                string(APPEND problems "${OUTPUT} does not match '${OUTPUT_MATCH}':\n${text}\n")
            endif()
        endif()
    endif()
endif()
if(DEFINED EXISTING)
    file(READ ${WORK_DIR}/${EXISTING} now)
    if(NOT now STREQUAL existing_text)
        string(APPEND problems "${EXISTING} was changed\n")
    endif()
    file(GLOB left RELATIVE ${WORK_DIR} ${WORK_DIR}/* ${WORK_DIR}/.*)
    list(REMOVE_ITEM left ${EXISTING} ${OUTPUT})
    if(left)
        string(APPEND problems "files left behind: ${left}\n")
    endif()
endif()

if(problems)
    message(FATAL_ERROR "${problems}${context}")
endif()
