# find_package(TQModuleSDK): the plug-in frame's headers and sources, and tq_add_module to build a module library.
#
#   find_package(TQModuleSDK 1.0 REQUIRED)
#   tq_add_module(<name> [VERSION 2230|2120] SOURCES <files...>)
#
# builds <name>.so (Linux) or <name>.dll (with the SDK's toolchains/win32.cmake:
# a self-contained 32-bit Windows DLL) from the module's sources and the frame,
# compiled for that frame version, exporting only getModuleProperties and makeModule.
include_guard(GLOBAL)

get_filename_component(TQModuleSDK_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(TQModuleSDK_INCLUDE_DIR ${TQModuleSDK_PREFIX}/include/tq-sdk)
set(TQModuleSDK_FRAME_SOURCES
    ${TQModuleSDK_PREFIX}/share/tq-sdk/frame/TQModule_base.cpp
    ${TQModuleSDK_PREFIX}/share/tq-sdk/frame/TQPin.cpp
    ${TQModuleSDK_PREFIX}/share/tq-sdk/frame/tq_dllmain.cpp
    ${TQModuleSDK_PREFIX}/share/tq-sdk/frame/TQGUI_base.cpp)
set(TQModuleSDK_WIN32_TOOLCHAIN ${TQModuleSDK_PREFIX}/share/tq-sdk/toolchains/win32.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/TQModuleRules.cmake)

function(tq_add_module name)
  cmake_parse_arguments(ARG "" "VERSION" "SOURCES" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION 2230)
  endif()
  if(NOT ARG_VERSION MATCHES "^(2230|2120)$")
    message(FATAL_ERROR "tq_add_module(${name}): VERSION is 2230 or 2120, not ${ARG_VERSION}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "tq_add_module(${name}): no SOURCES")
  endif()
  add_library(${name} SHARED ${ARG_SOURCES} ${TQModuleSDK_FRAME_SOURCES})
  target_include_directories(${name} PRIVATE ${TQModuleSDK_INCLUDE_DIR})
  target_compile_definitions(${name} PRIVATE TQ_SDK_VERSION=${ARG_VERSION})
  target_compile_features(${name} PRIVATE cxx_std_17)
  target_compile_options(${name} PRIVATE ${TQ_MODULE_FLOAT_FLAGS})
  tq_module_library_rules(${name} "getModuleProperties;makeModule")
endfunction()
