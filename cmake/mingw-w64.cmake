# Windows programs (64-bit) from Debian's mingw-w64:
#   apt-get install g++-mingw-w64-x86-64 libz-mingw-w64-dev
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(D88X_MINGW_PREFIX x86_64-w64-mingw32)

# The POSIX thread model's compilers: the C++ library's threads and
# mutexes work; the programs link the runtime in, so they run on their own.
find_program(CMAKE_CXX_COMPILER NAMES ${D88X_MINGW_PREFIX}-g++-posix ${D88X_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${D88X_MINGW_PREFIX}-gcc-posix ${D88X_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${D88X_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${D88X_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libraries only (zlib's too), so that the programs need no DLL beside them.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The programs run under wine where there is one (tests, the sample image).
find_program(D88X_WINE NAMES wine wine64)
if(D88X_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${D88X_WINE})
endif()
