# The Windows shape of the build, included by the top-level CMakeLists.txt
# after tolvex_build_options and before any other target is made: TOLVEX32.DLL and NUSK32.DLL with the export
# tables of their .def files and undecorated stdcall names, and no DLL but
# the system's in any import list.

# The version resources are compiled by windres (CMAKE_RC_COMPILER of the
# toolchain file).
enable_language(RC)

# Every program and library carries its own copy of the compiler runtime
# (libgcc, libstdc++, winpthread) instead of importing it.
target_link_options(tolvex_build_options INTERFACE -static)

# tolvex_windows_dll(TARGET NAME DEF): TARGET becomes NAME.DLL exporting
# exactly what DEF lists.
function(tolvex_windows_dll target name def)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".DLL")
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -static -Wl,--kill-at)
endfunction()

# tolvex_windows_import_library(TARGET NAME DEF): on 32-bit builds, replaces
# the linker's own import library, which carries the undecorated names that
# 32-bit callers (who ask for Tolvex@16) cannot link against.  Called in the
# directory that makes TARGET.
function(tolvex_windows_import_library target name def)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${def} --dllname ${name}.DLL
              --output-lib $<TARGET_LINKER_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

# tolvex_windows_version(TARGET FILE DESCRIPTION): TARGET, which lands as
# FILE, carries a version resource: the project's name and version (the
# four numbers major, minor, patch, tweak, missing ones 0) and DESCRIPTION.
function(tolvex_windows_version target file description)
  set(words)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND words 0)
    else()
      list(APPEND words ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN words "," tolvex_version_words)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(tolvex_file_type VFT_APP)
  else()
    set(tolvex_file_type VFT_DLL)
  endif()
  set(tolvex_file_name ${file})
  string(REGEX REPLACE "\\.[^.]*$" "" tolvex_internal_name ${file})
  set(tolvex_description ${description})
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
