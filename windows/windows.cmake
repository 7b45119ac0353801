# The Windows shape of the build, included by the top-level CMakeLists.txt
# right after the tolvex32 target is defined: TOLVEX32.DLL and NUSK32.DLL
# with the export tables of their .def files and undecorated stdcall names,
# and no DLL but the system's in any import list.

# Every program and library carries its own copy of the compiler runtime
# (libgcc, libstdc++, winpthread) instead of importing it.
add_link_options(-static)

target_link_libraries(tolvex_objects PUBLIC advapi32)

# tolvex_windows_dll(TARGET NAME DEF): TARGET becomes NAME.DLL exporting
# exactly what DEF lists.
function(tolvex_windows_dll target name def)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".DLL")
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -static -Wl,--kill-at)
endfunction()

set(tolvex_def ${CMAKE_CURRENT_LIST_DIR}/tolvex32.def)
tolvex_windows_dll(tolvex32 TOLVEX32 ${tolvex_def})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The linker's own import library carries the undecorated names, which
  # 32-bit callers (who ask for Tolvex@16) cannot link against.
  add_custom_command(TARGET tolvex32 POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${tolvex_def} --dllname TOLVEX32.DLL
            --output-lib $<TARGET_LINKER_FILE:tolvex32>
    VERBATIM)
endif()

# The encoder's target is made later, in nusk/: its shape is given when the
# top-level directory is done.  Nothing links against it, so its import
# library stays as the linker makes it.
set(nusk_def ${CMAKE_CURRENT_LIST_DIR}/nusk32.def)
cmake_language(DEFER CALL tolvex_windows_dll nusk32 NUSK32 ${nusk_def})

# Loads TOLVEX32.DLL as any host would and runs scripted calls, for the
# tests that drive the Windows build under wine.
# It claims temporary files with the platform layer's own routine, as a
# second splitter would.
add_executable(test-host ${CMAKE_CURRENT_LIST_DIR}/test_host.cpp ${PROJECT_SOURCE_DIR}/src/platform/platform_win32.cpp)
target_include_directories(test-host PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(test-host PRIVATE advapi32)
