# Cross-compiling for 64-bit Windows with Debian's mingw-w64.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCT_WINDOWS_DEPS=<prefix> ...
# CT_WINDOWS_DEPS is the prefix of the static Windows builds of SDL2, libogg,
# libvorbis and speexdsp (scripts/build-windows.sh makes them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CT_MINGW x86_64-w64-mingw32)

# The posix-thread flavour of the compilers: the mixer uses std::thread.
set(CMAKE_C_COMPILER ${CT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${CT_MINGW}-windres)

set(CT_WINDOWS_DEPS "" CACHE PATH "Prefix of the static Windows libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${CT_MINGW} ${CT_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the Windows libraries' .pc files, read for static linking.
set(PKG_CONFIG_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/${CT_MINGW}-pkg-config CACHE FILEPATH "")
# (The compiler checks read this file again without the cache, in the same
# process: they must not undo the setting.)
if(CT_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${CT_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Everything linked in (libstdc++, libgcc, winpthread too): the exe needs only
# Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
