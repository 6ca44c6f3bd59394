# The pkg-config files name their prefix relative to their own folder, so a moved or re-prefixed
# install (cmake --install --prefix ...) still points at its own headers and libraries.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(VRN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH _up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" _up "${_up}")
    set(VRN_PC_PREFIX "\${pcfiledir}/${_up}")
endif()

# vrn_add_library(<name>
#     SOURCES <src/<name>/*.cpp ...>
#     HEADERS <include/<name>/*.h ...>
#     [PRIVATE_HEADERS <src/<name>/Implementation/*.h ...>]
#     [TESTED_INTERNALS <src/<name>/*.cpp ...>]
#     [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [PKG_REQUIRES ...])
#
# Defines the shared library <name> from the listed units (paths relative to the calling folder, so a
# library's CMakeLists.txt names its own files), the alias vrnSim::<name>, its install rules and a
# pkg-config file. Only HEADERS are installed; private headers stay in the source tree.
#
# The library is built with hidden visibility: only what carries its export mark (<name>/Export.h)
# leaves the shared object. Private units that tests exercise directly are listed in TESTED_INTERNALS
# instead of SOURCES: they are compiled once into the object library <name>Internals, whose objects go
# into the shared library and into the tests that link <name>Internals, so those tests reach the
# private code without it being exported. Keep global state out of such units: a test holds its own
# copy beside the library's.
function(vrn_add_library name)
    cmake_parse_arguments(ARG "" ""
        "SOURCES;HEADERS;PRIVATE_HEADERS;TESTED_INTERNALS;PUBLIC_DEPS;PRIVATE_DEPS;PKG_REQUIRES" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "vrn_add_library(${name}): no SOURCES listed")
    endif()
    set(_sources ${ARG_SOURCES})
    if(ARG_TESTED_INTERNALS)
        add_library(${name}Internals OBJECT ${ARG_TESTED_INTERNALS})
        target_include_directories(${name}Internals PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src/${name})
        target_link_libraries(${name}Internals PUBLIC ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
        set_target_properties(${name}Internals PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
        list(APPEND _sources $<TARGET_OBJECTS:${name}Internals>)
    endif()
    add_library(${name} SHARED ${_sources} ${ARG_HEADERS} ${ARG_PRIVATE_HEADERS})
    add_library(vrnSim::${name} ALIAS ${name})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
        PRIVATE ${PROJECT_SOURCE_DIR}/src/${name})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    # $ORIGIN lets an installed library find its siblings wherever the prefix is moved.
    set_target_properties(${name} PROPERTIES VERSION ${VRN_SOVERSION}.0.0 SOVERSION ${VRN_SOVERSION}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
        INSTALL_RPATH "$ORIGIN"
        EXPORT_NAME ${name})
    install(TARGETS ${name} EXPORT vrnSimTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name})

    if(VRN_CHECK_HEADERS)
        vrn_check_headers(${name} ${ARG_HEADERS})
    endif()

    set(VRN_PC_NAME ${name})
    set(VRN_PC_REQUIRES "${ARG_PKG_REQUIRES}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/vrnlib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# vrn_check_headers(<lib> <header> ...)
#
# Compiles each public header alone (and twice over, for the include guard) in a unit of its own, so a
# header that leans on its includer's includes fails the build instead of a user's. Headers without
# "#pragma once" are lists meant to be included repeatedly under a macro (GLFunctionList.h) and are
# left to their includers.
function(vrn_check_headers lib)
    set(_units)
    foreach(_header ${ARGN})
        file(STRINGS ${_header} _guard REGEX "^#pragma once" LIMIT_COUNT 1)
        if(NOT _guard)
            continue()
        endif()
        get_filename_component(_stem ${_header} NAME_WE)
        set(_unit ${CMAKE_CURRENT_BINARY_DIR}/HeaderCheck/${_stem}.cpp)
        file(CONFIGURE OUTPUT ${_unit} CONTENT "#include <${lib}/${_stem}.h>\n#include <${lib}/${_stem}.h>\n")
        list(APPEND _units ${_unit})
    endforeach()
    add_library(${lib}HeaderCheck OBJECT ${_units})
    target_link_libraries(${lib}HeaderCheck PRIVATE ${lib})
endfunction()

# vrn_add_app(<name> SOURCES ... LIBS ...)
#
# A command-line program, installed to the binary folder of the prefix.
function(vrn_add_app name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
