# vrn_add_library(<name> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#
# Defines the shared library <name> from src/<name>/*.cpp with public headers in include/<name>/,
# the alias vrnSim::<name>, its install rules and a pkg-config file.
function(vrn_add_library name)
    cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;PKG_REQUIRES" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
    file(GLOB _headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/${name}/*.h)
    file(GLOB _private CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.h)
    list(SORT _sources)
    list(SORT _headers)
    list(SORT _private)
    add_library(${name} SHARED ${_sources} ${_headers} ${_private})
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
    install(FILES ${_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name})

    set(VRN_PC_NAME ${name})
    set(VRN_PC_REQUIRES "${ARG_PKG_REQUIRES}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/vrnlib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
