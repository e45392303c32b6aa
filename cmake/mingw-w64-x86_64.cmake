# Cross build for 64-bit Windows with the mingw-w64 toolchain.
# Usage: cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# When Wine is installed, CTest runs the cross-built test programs under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VYN_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix thread model provides std::mutex and std::thread; the win32 model of this GCC
# does not.
set(CMAKE_C_COMPILER ${VYN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VYN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VYN_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VYN_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump of the target")

set(CMAKE_FIND_ROOT_PATH /usr/${VYN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VYN_WINE NAMES wine wine64)
if(VYN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VYN_WINE})
  # Tests run in a Wine prefix of the build tree, quietly. Wine's server makes every
  # kernel-object call slow, so the tests get more time than natively.
  set(VYN_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix for the tests")
  set(VYN_EMULATOR_ENVIRONMENT "WINEDEBUG=-all;WINEPREFIX=${VYN_WINEPREFIX}")
  set(VYN_EMULATOR_TIMEOUT_FACTOR 3)
endif()
