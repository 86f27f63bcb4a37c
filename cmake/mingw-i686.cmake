# Cross build of the effect as a 32-bit Windows library with mingw-w64 (Debian:
# g++-mingw-w64-i686-posix, binutils-mingw-w64-i686):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The painting must give the Linux bytes, so float arithmetic runs on SSE2 in plain
# single and double precision (never the x87 unit's wider registers) and nothing is
# fused; image/FloatEvaluation.h refuses a build where that does not hold.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELLICOR_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER REQUIRED
  NAMES ${VELLICOR_MINGW_PREFIX}-gcc-posix ${VELLICOR_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER REQUIRED
  NAMES ${VELLICOR_MINGW_PREFIX}-g++-posix ${VELLICOR_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${VELLICOR_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${VELLICOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
# The C++ runtime and the compiler's support library linked in: the DLL and the host
# then need nothing beyond what every Windows has (KERNEL32, msvcrt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
