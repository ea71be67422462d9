# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compiler, the
# variant with POSIX threads (std::thread, std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows Qt that peer A is built against (scripts/build-windows.sh
# passes it): found there as though it were part of the compiler's own tree.
if(PEERA_QT_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${PEERA_QT_PREFIX}")
    list(PREPEND CMAKE_PREFIX_PATH "${PEERA_QT_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PEERA_QT_PREFIX)
