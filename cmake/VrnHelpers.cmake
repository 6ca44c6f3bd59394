# vrn_add_library(<name>
#     SOURCES <src/<name>/*.cpp ...>
#     HEADERS <include/<name>/*.h ...>
#     [PRIVATE_HEADERS <src/<name>/*.h ...>]
#     [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [PKG_REQUIRES ...])
#
# Defines the shared library <name> from the listed units (paths relative to the calling folder, so a
# library's CMakeLists.txt names its own files), the alias vrnSim::<name>, its install rules and a
# pkg-config file. Only HEADERS are installed; private headers stay in the source tree.
function(vrn_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;PRIVATE_HEADERS;PUBLIC_DEPS;PRIVATE_DEPS;PKG_REQUIRES" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "vrn_add_library(${name}): no SOURCES listed")
    endif()
    add_library(${name} SHARED ${ARG_SOURCES} ${ARG_HEADERS} ${ARG_PRIVATE_HEADERS})
    add_library(vrnSim::${name} ALIAS ${name})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
        PRIVATE ${PROJECT_SOURCE_DIR}/src/${name})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    # $ORIGIN lets an installed library find its siblings wherever the prefix is moved.
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
        INSTALL_RPATH "$ORIGIN"
        EXPORT_NAME ${name})
    install(TARGETS ${name} EXPORT vrnSimTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name})

    set(VRN_PC_NAME ${name})
    set(VRN_PC_REQUIRES "${ARG_PKG_REQUIRES}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/vrnlib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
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
