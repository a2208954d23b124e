# What `cmake --install` puts where (GNUInstallDirs): the programs and user tools in bin/, the data
# files they read in share/velm/, the library, its header, its pkg-config file and its CMake
# package (find_package(velm) gives velm::velm). Every path inside the install is relative to its
# prefix, so that a moved prefix keeps working: the programs find share/velm from bin/, the
# library from its own folder, the CMake package its prefix from where it lies, and pkg-config
# takes a moved prefix with --define-prefix (with a multiarch libdir: --define-variable=prefix=).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELM_PROGRAMS velmAnalyzer velmRenderer velm_wav velm_meta velm_hrir velm_scene velm_layout)
install(TARGETS ${VELM_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/plot_meta.py DESTINATION ${CMAKE_INSTALL_BINDIR})
# The data files the build generates into data/; the programs search DATADIR/velm after the
# working directory.
install(FILES ${VELM_ANALYZER_DATA} ${vbap_files} ${VELM_DATA_DIR}/deco.bin
        ${VELM_DATA_DIR}/hrir.bin DESTINATION ${CMAKE_INSTALL_DATADIR}/velm)

if(TARGET velm)
  # A program linked with the shared library finds it from its own folder.
  file(RELATIVE_PATH velm_bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  foreach(program ${VELM_PROGRAMS})
    get_target_property(linked ${program} LINK_LIBRARIES)
    if(velm IN_LIST linked)
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${velm_bin_to_lib}")
    endif()
  endforeach()

  set(VELM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velm)
  install(TARGETS velm EXPORT velmTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/include/velm/velm.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velm)
  install(EXPORT velmTargets NAMESPACE velm:: DESTINATION ${VELM_CMAKE_DIR})
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/velmConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/velmConfig.cmake
                                INSTALL_DESTINATION ${VELM_CMAKE_DIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/velmConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/velmConfig.cmake ${CMAKE_BINARY_DIR}/velmConfigVersion.cmake
          DESTINATION ${VELM_CMAKE_DIR})

  # velm.pc names the prefix given when installing (cmake --install build --prefix P), not the
  # one of the configuration, so it is written then; its other paths follow from ${prefix}.
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
      set(velm_pc_${dir} ${CMAKE_INSTALL_${dir}})
    else()
      set(velm_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  set(velm_pc ${CMAKE_BINARY_DIR}/velm.pc)
  install(CODE "set(VELM_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(VELM_PC_LIBDIR [=[${velm_pc_LIBDIR}]=])
    set(VELM_PC_INCLUDEDIR [=[${velm_pc_INCLUDEDIR}]=])
    set(PROJECT_VERSION ${PROJECT_VERSION})
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/velm.pc.in\" \"${velm_pc}\" @ONLY)")
  install(FILES ${velm_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
