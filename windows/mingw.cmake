# Cross build for Windows with mingw-w64 (posix thread model); the toolchain
# file that includes this sets tolvex_mingw to the target triple and
# CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${tolvex_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tolvex_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tolvex_mingw}-windres)
set(CMAKE_DLLTOOL ${tolvex_mingw}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${tolvex_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
