# How a module library is compiled and linked: shared by this project's build and by the installed SDK.
include_guard(GLOBAL)

# Float arithmetic is SSE2 everywhere and never contracted or reassociated, so
# every target computes the same bits.
set(TQ_MODULE_FLOAT_FLAGS -O2 -ffp-contract=off -fno-fast-math)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND TQ_MODULE_FLOAT_FLAGS -msse2 -mfpmath=sse)
endif()

# tq_module_library_rules(<target> <exports>)
# Gives a shared library the form a host loads: no "lib" prefix, only the
# entry points exported (`exports`, e.g. "getModuleProperties;makeModule").
# Windows DLLs are self-contained (C and C++ runtimes linked in), export
# undecorated names and carry no link time, so two builds give the same bytes.
function(tq_module_library_rules target exports)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    string(REPLACE ";" "\n  " export_lines "${exports}")
    file(WRITE ${def} "LIBRARY ${name}.dll\nEXPORTS\n  ${export_lines}\n")
    target_sources(${target} PRIVATE ${def})
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                        -Wl,--exclude-all-symbols -Wl,--kill-at -Wl,--no-insert-timestamp)
  elseif(NOT TQ_MODULES_ALLOW_UNDEFINED)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
