# Cross-building clipin.exe for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CLIPIN_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${CLIPIN_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${CLIPIN_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${CLIPIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CLIPIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and the threads library go inside the program, so that it
# needs no DLL beyond those Windows itself ships (kernel32, user32, msvcrt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
