# Cross build of the native Windows programs with Debian's mingw-w64 (the -posix compilers, whose
# C++ library has std::thread). Programs link statically, so they need no DLL beyond the
# system's; cmake/win32.cmake adds what the build takes instead of the Linux packages.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
