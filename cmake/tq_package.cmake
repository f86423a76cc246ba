# Install rules and release archives: Linux programs, modules and docs (tarball, .deb); the win32 DLLs (zip).
include_guard(GLOBAL)

# Relative to the install prefix. tqhost and tqvalidate look for modules in
# ../lib/tq-modules beside their own program, so these two go together.
set(TQ_INSTALL_BIN_DIR bin)
set(TQ_INSTALL_MODULES_DIR lib/tq-modules)
set(TQ_INSTALL_DOC_DIR share/doc/tq-modules)

set(CPACK_PACKAGE_NAME tq-modules)
set(CPACK_PACKAGE_VENDOR "the TQ module team")
set(CPACK_PACKAGE_CONTACT "the TQ module team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ten signal-processing modules for a modular synthesis host, tqhost and the validator")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES OFF)  # the libraries ship as built and tested

if(WIN32)
  # The zip: the DLLs exactly as the win32 tests loaded them, their checksums,
  # a read-me that says how to install them, and the licence.
  foreach(module IN LISTS TQ_MODULE_NAMES)
    install(FILES $<TARGET_FILE:${module}> DESTINATION .)
    list(APPEND tq_dll_files $<TARGET_FILE:${module}>)
  endforeach()
  install(CODE "
    set(sums \"\")
    foreach(dll ${tq_dll_files})
      file(SHA256 \${dll} hash)
      get_filename_component(name \${dll} NAME)
      string(APPEND sums \"\${hash}  \${name}\\n\")
    endforeach()
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/SHA256SUMS\" \"\${sums}\")")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-win32.txt.in ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tq-modules-${PROJECT_VERSION}-win32)
  include(CPack)
  add_test(NAME package_win32_zip
           COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/tests/check-win32-zip.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/package-check)
  set_tests_properties(package_win32_zip PROPERTIES TIMEOUT 300)
  return()
endif()

foreach(module IN LISTS TQ_MODULE_NAMES)
  install(TARGETS ${module} LIBRARY DESTINATION ${TQ_INSTALL_MODULES_DIR})
endforeach()
foreach(program tqhost tqvalidate)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${TQ_INSTALL_BIN_DIR})
  endif()
endforeach()
# tqhost's man page (written by the build from its help texts) and its bash completion.
if(TARGET tqhost_man)
  get_target_property(tq_man_page tqhost_man TQ_MAN_PAGE)
  install(FILES ${tq_man_page} DESTINATION share/man/man1)
endif()
if(TARGET tqhost)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/tqhost/completion/tqhost.bash DESTINATION share/bash-completion/completions
          RENAME tqhost)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${TQ_INSTALL_DOC_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${TQ_INSTALL_DOC_DIR}/docs)

# The SDK: the frame's headers and sources, the CMake package that gives
# tq_add_module, the win32 toolchain file and the example module.
include(CMakePackageConfigHelpers)
# The interface's records and codes, the pin-table helper and the two-entry
# frame, side by side in one folder as the frame's sources include them.
file(GLOB tq_sdk_headers ${CMAKE_SOURCE_DIR}/sdk/interface/*.h ${CMAKE_SOURCE_DIR}/sdk/common/*.h
     ${CMAKE_SOURCE_DIR}/sdk/tq_sdk2/*.h)
install(FILES ${tq_sdk_headers} DESTINATION include/tq-sdk)
install(FILES ${TQ_FRAME_SOURCES} DESTINATION share/tq-sdk/frame)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/win32.cmake DESTINATION share/tq-sdk/toolchains)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION share/tq-sdk/examples)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TQModuleSDKConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_SOURCE_DIR}/sdk/cmake/TQModuleSDKConfig.cmake ${CMAKE_SOURCE_DIR}/sdk/cmake/TQModuleRules.cmake
              ${CMAKE_BINARY_DIR}/TQModuleSDKConfigVersion.cmake
        DESTINATION lib/cmake/TQModuleSDK)

# The checks below run in the plain 64-bit tree only: sanitizer and thread
# tiers build the same files with other instruments.
set(tq_plain_tree ON)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR TQ_THREAD_TIER)
  set(tq_plain_tree OFF)
endif()

# The module pages' generated pin tables match the libraries, and README links every page.
if(TARGET tqhost AND tq_plain_tree)
  add_test(NAME docs_module_pages
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/make-docs.py $<TARGET_FILE:tqhost> --check)
  set_tests_properties(docs_module_pages PROPERTIES ENVIRONMENT "TQ_MODULE_PATH=${TQ_MODULES_DIR}")
endif()

# Release packages come from the 64-bit tree, where the programs are built.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8 OR NOT TARGET tqhost OR NOT tq_plain_tree)
  return()
endif()
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_FILE_NAME tq-modules-${PROJECT_VERSION}-linux-x64)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# The packages built once and checked from outside: unpacked with dpkg -x and
# tar, run from there with a clean environment.
add_test(NAME packages_linux_x64
         COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/tests/check-linux-packages.sh
                 ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/package-check)
set_tests_properties(packages_linux_x64 PROPERTIES TIMEOUT 600)

# The SDK installed into a scratch prefix and the example module built against it.
add_test(NAME sdk_example_module
         COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/tests/check-sdk.sh
                 ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/sdk-check)
set_tests_properties(sdk_example_module PROPERTIES TIMEOUT 900)
