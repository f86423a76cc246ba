# Build rules shared by every deliverable: flags, the module library form, and test registration.
include_guard(GLOBAL)

option(TQ_BUILD_BENCH "Build the benchmarks" OFF)
# The ThreadSanitizer tier builds only what it runs: the modules, the frame's
# and the host library's tests, the validator's threads group, and the patch
# engine's crew with its test (registered where the tools would be).
option(TQ_THREAD_TIER "Build and register only the tests of the ThreadSanitizer tier" OFF)
set(TQ_THREAD_TIER_TESTS host_tests frame_tests tq_gui_frame_tests)
# Sanitizer runtimes of clang live in the executable; fuzz trees let modules
# leave those symbols for the loader.
option(TQ_MODULES_ALLOW_UNDEFINED "Link modules without -Wl,--no-undefined" OFF)

set(TQ_IS_32BIT OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TQ_IS_32BIT ON)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../sdk/cmake/TQModuleRules.cmake)

# Flags for the project's own code: the modules' float rules (TQModuleRules.cmake).
set(TQ_COMMON_FLAGS ${TQ_MODULE_FLOAT_FLAGS})
# No path of the machine that built a library ends up in it (assertion texts
# carry source file names): the same sources give the same bytes wherever
# they are built, and nothing shipped names the build machine's folders.
# Both spellings of a source path are mapped: absolute, and relative to the
# build tree (as a compiler cache with a base folder rewrites it).
file(RELATIVE_PATH tq_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
list(APPEND TQ_COMMON_FLAGS -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(tq_source_from_build)
  list(APPEND TQ_COMMON_FLAGS -ffile-prefix-map=${tq_source_from_build}/=)
endif()
set(TQ_WARNING_FLAGS -Wall -Wextra -Werror)

set(TQ_MODULES_DIR ${CMAKE_BINARY_DIR}/modules)
set(TQ_TEST_MODULES_DIR ${CMAKE_BINARY_DIR}/test_modules)
if(WIN32)
  # Tests run under wine, where the build tree is on drive Z:.
  set(TQ_MODULES_DIR_FOR_TESTS "Z:${TQ_MODULES_DIR}")
  set(TQ_TEST_MODULES_DIR_FOR_TESTS "Z:${TQ_TEST_MODULES_DIR}")
else()
  set(TQ_MODULES_DIR_FOR_TESTS "${TQ_MODULES_DIR}")
  set(TQ_TEST_MODULES_DIR_FOR_TESTS "${TQ_TEST_MODULES_DIR}")
endif()

function(tq_target_flags target)
  target_compile_options(${target} PRIVATE ${TQ_COMMON_FLAGS} ${TQ_WARNING_FLAGS})
endfunction()

# tq_vectorized_sources(<files...> [OPTIONS <flags...>])
# Sources whose sample loops are meant to be vectorized, and the tests that
# compile those loops the same way. The -O2 default cost model vectorizes
# only loops whose count is known to fit the vector width; the dynamic one
# adds a remainder loop for any count. Packed and scalar SSE2 (and AVX2)
# arithmetic round alike, so the output bits do not change. OPTIONS adds
# flags a module's loops need beyond these (each module says why).
set(TQ_VECTORIZE_FLAGS -fvect-cost-model=dynamic)
function(tq_vectorized_sources)
  cmake_parse_arguments(ARG "" "" "OPTIONS" ${ARGN})
  set_source_files_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES
                              COMPILE_OPTIONS "${TQ_VECTORIZE_FLAGS};${ARG_OPTIONS}")
endfunction()

# GoogleTest from the sources of Debian's googletest package, so that it
# builds for the 32-bit targets too.
macro(tq_add_googletest)
  set(TQ_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  if(WIN32)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  endif()
  add_subdirectory(${TQ_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w ${TQ_COMMON_FLAGS})
    endif()
  endforeach()
  include(GoogleTest)
endmacro()

# tq_add_module(<name> VERSION <2230|2120> SOURCES <files...> [EXPORTS <symbols...>] [TEST_ONLY])
# Builds modules/<name>.so (or .dll) from the module's sources and the frame
# compiled for that frame version. The library exports only its entry points
# (or the EXPORTS given, which replace them).
function(tq_add_module name)
  cmake_parse_arguments(ARG "TEST_ONLY" "VERSION" "SOURCES;EXPORTS" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION 2230)
  endif()
  add_library(${name} SHARED ${ARG_SOURCES} ${TQ_FRAME_SOURCES})
  target_include_directories(${name} PRIVATE ${TQ_FRAME_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE TQ_SDK_VERSION=${ARG_VERSION})
  tq_target_flags(${name})
  tq_module_library_form(${name} "${ARG_EXPORTS}")
  set_target_properties(${name} PROPERTIES TQ_SINGLE_ENTRY OFF TQ_TEST_ONLY ${ARG_TEST_ONLY})
  if(ARG_TEST_ONLY)
    # Frame test modules stay out of the modules folder that hosts list.
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TQ_TEST_MODULES_DIR}
                          RUNTIME_OUTPUT_DIRECTORY ${TQ_TEST_MODULES_DIR})
  endif()
endfunction()

# tq_add_single_entry_module(<name> SOURCES <files...> [TEST_ONLY])
# Builds modules/<name>.so (or .dll) on the single-entry frame, which exports
# only main and shares just the records and codes with the two-entry frame.
function(tq_add_single_entry_module name)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES} ${TQ_SINGLE_FRAME_SOURCES})
  target_include_directories(${name} PRIVATE ${TQ_SINGLE_FRAME_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR})
  tq_target_flags(${name})
  tq_module_library_form(${name} "main")
  set_target_properties(${name} PROPERTIES TQ_SINGLE_ENTRY ON TQ_TEST_ONLY ${ARG_TEST_ONLY})
  if(ARG_TEST_ONLY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TQ_TEST_MODULES_DIR}
                          RUNTIME_OUTPUT_DIRECTORY ${TQ_TEST_MODULES_DIR})
  endif()
endfunction()

# tq_module_contract(<library> NAME <name> [PIN_CHANGE_ALLOCATIONS <n>]
#                    [RECOVERING_OUTPUTS <pins...>] [MAY_DIVERGE_INSIDE_RANGES]
#                    [UNWRITTEN_OUTSIDE_LIST <pins...>]
#                    [LV2_CLASS <class>] [LV2_CONTROLS <pins...>]
#                    [LV2_RANGES <pin> <min> <max> ...])
# What hosts, the validator and the tests must know about one module library
# (a target of tq_add_module or tq_add_single_entry_module), declared beside
# it in its folder:
#   NAME                      the name the module reports for itself
#   PIN_CHANGE_ALLOCATIONS    heap blocks one pin change may allocate (a delay
#                             line resized for a new setting); default 0
#   RECOVERING_OUTPUTS        outputs that give finite numbers again a few
#                             blocks after a NaN or infinite input turns sane
#   MAY_DIVERGE_INSIDE_RANGES its formulas may turn unstable for some control
#                             values inside the pins' ranges
#   UNWRITTEN_OUTSIDE_LIST    list pins whose values outside the list leave
#                             the outputs unwritten by design
#   LV2_CLASS                 the plug-in class LV2 hosts file it under
#                             (FilterPlugin, DistortionPlugin, DelayPlugin, ...);
#                             default UtilityPlugin
#   LV2_CONTROLS              audio-rate inputs that a user sets with a knob:
#                             LV2 control ports in volts rather than audio ports
#   LV2_RANGES                settings whose pin table gives no range: the range
#                             an LV2 host offers for each, in the pin's own unit
#                             (triples of pin, minimum, maximum)
# tq_finish_module_contracts() turns every declaration of the tree into the
# table of the tq_module_contracts library (tqhost/module_contract.h).
function(tq_module_contract library)
  cmake_parse_arguments(ARG "MAY_DIVERGE_INSIDE_RANGES" "NAME;PIN_CHANGE_ALLOCATIONS;LV2_CLASS"
                        "RECOVERING_OUTPUTS;UNWRITTEN_OUTSIDE_LIST;LV2_CONTROLS;LV2_RANGES" ${ARGN})
  if(NOT TARGET ${library} OR NOT ARG_NAME OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tq_module_contract(${library}): a module target and its NAME, nothing else")
  endif()
  if(NOT ARG_PIN_CHANGE_ALLOCATIONS)
    set(ARG_PIN_CHANGE_ALLOCATIONS 0)
  endif()
  if(NOT ARG_LV2_CLASS)
    set(ARG_LV2_CLASS UtilityPlugin)
  endif()
  get_target_property(single_entry ${library} TQ_SINGLE_ENTRY)
  get_target_property(test_only ${library} TQ_TEST_ONLY)
  set(flags)
  foreach(flag single_entry test_only ARG_MAY_DIVERGE_INSIDE_RANGES)
    if(${flag})
      string(APPEND flags "true, ")
    else()
      string(APPEND flags "false, ")
    endif()
  endforeach()
  set(lists)
  foreach(pins IN ITEMS ARG_RECOVERING_OUTPUTS ARG_UNWRITTEN_OUTSIDE_LIST ARG_LV2_CONTROLS)
    set(quoted)
    foreach(pin IN LISTS ${pins})
      list(APPEND quoted "\"${pin}\"")
    endforeach()
    list(JOIN quoted ", " quoted)
    string(APPEND lists ", {${quoted}}")
  endforeach()
  list(LENGTH ARG_LV2_RANGES range_words)
  math(EXPR range_rest "${range_words} % 3")
  if(NOT range_rest EQUAL 0)
    message(FATAL_ERROR "tq_module_contract(${library}): LV2_RANGES takes a pin, a minimum and a maximum each")
  endif()
  set(ranges)
  foreach(first RANGE 0 ${range_words} 3)
    if(first LESS range_words)
      math(EXPR second "${first} + 1")
      math(EXPR third "${first} + 2")
      list(GET ARG_LV2_RANGES ${first} ${second} ${third} triple)
      list(GET triple 0 pin)
      list(GET triple 1 minimum)
      list(GET triple 2 maximum)
      list(APPEND ranges "{\"${pin}\", ${minimum}, ${maximum}}")
    endif()
  endforeach()
  list(JOIN ranges ", " ranges)
  set_property(GLOBAL APPEND PROPERTY TQ_MODULE_CONTRACTS
    "    {\"${library}\", \"${ARG_NAME}\", ${flags}${ARG_PIN_CHANGE_ALLOCATIONS}${lists}, \"${ARG_LV2_CLASS}\", {${ranges}}},")
endfunction()

# The tq_module_contracts library: the lookups and the table of every
# tq_module_contract of the tree. Called once all folders are read.
function(tq_finish_module_contracts)
  get_property(rows GLOBAL PROPERTY TQ_MODULE_CONTRACTS)
  list(JOIN rows "\n" rows)
  set(table ${CMAKE_BINARY_DIR}/generated/module_contract_table.cpp)
  file(GENERATE OUTPUT ${table} CONTENT
"// Generated from the tq_module_contract declarations of the module folders.
#include \"tqhost/module_contract.h\"

namespace tqhostlib {

const std::vector<ModuleContract>& ModuleContracts() {
  static const std::vector<ModuleContract> contracts = {
${rows}
  };
  return contracts;
}

}  // namespace tqhostlib
")
  add_library(tq_module_contracts STATIC ${CMAKE_SOURCE_DIR}/host/src/module_contract.cpp ${table})
  target_include_directories(tq_module_contracts PUBLIC ${CMAKE_SOURCE_DIR}/host/include)
  tq_target_flags(tq_module_contracts)
endfunction()

# Output place and export rules of a module library.
function(tq_module_library_form name exports)
  if(NOT exports)
    set(exports getModuleProperties makeModule)
  endif()
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${TQ_MODULES_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${TQ_MODULES_DIR})
  tq_module_library_rules(${name} "${exports}")
  add_dependencies(tq_all_modules ${name})
endfunction()

# tq_add_module_test(<name> SOURCES <files...>)
# On Linux a GoogleTest executable per module; on win32 the sources join the
# one test runner that wine starts once. Tests see the two-entry frame's
# headers, so that they can hold a module's loops in-process.
function(tq_add_module_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(WIN32)
    foreach(src IN LISTS ARG_SOURCES)
      get_filename_component(abs ${src} ABSOLUTE)
      set_property(GLOBAL APPEND PROPERTY TQ_WIN32_TEST_SOURCES ${abs})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY TQ_WIN32_TEST_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY TQ_WIN32_TEST_LIBRARIES ${ARG_LIBRARIES})
    return()
  endif()
  # A test the ThreadSanitizer tier does not run stays a target (its
  # module may add options to it) that is neither built nor registered.
  set(tier_skips OFF)
  if(TQ_THREAD_TIER AND NOT name IN_LIST TQ_THREAD_TIER_TESTS)
    set(tier_skips ON)
  endif()
  if(tier_skips)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${TQ_FRAME_INCLUDE})
  target_link_libraries(${name} PRIVATE tq_testing ${ARG_LIBRARIES})
  tq_target_flags(${name})
  add_dependencies(${name} tq_all_modules)
  if(tier_skips)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT "TQ_MODULE_PATH=${TQ_MODULES_DIR_FOR_TESTS}")
endfunction()

function(tq_finish_win32_tests)
  if(NOT WIN32)
    return()
  endif()
  get_property(sources GLOBAL PROPERTY TQ_WIN32_TEST_SOURCES)
  get_property(includes GLOBAL PROPERTY TQ_WIN32_TEST_INCLUDES)
  get_property(libraries GLOBAL PROPERTY TQ_WIN32_TEST_LIBRARIES)
  add_executable(tq_win32_tests ${sources})
  target_include_directories(tq_win32_tests PRIVATE ${includes} ${TQ_FRAME_INCLUDE})
  target_link_libraries(tq_win32_tests PRIVATE tq_testing ${libraries})
  target_link_options(tq_win32_tests PRIVATE -static -static-libgcc -static-libstdc++)
  tq_target_flags(tq_win32_tests)
  add_dependencies(tq_win32_tests tq_all_modules)
  add_test(NAME win32_tests
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix
                   $<TARGET_FILE:tq_win32_tests> --gtest_brief=1)
  set_tests_properties(win32_tests PROPERTIES TIMEOUT 3000)
endfunction()
