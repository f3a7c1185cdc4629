# Cross-builds the Windows edition with Debian's mingw-w64 (posix thread model, for
# std::thread) and runs its test programs under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NELVAR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NELVAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NELVAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NELVAR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NELVAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLL beside the executable: only the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under the 64-bit wine loader with a private prefix in the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run)
