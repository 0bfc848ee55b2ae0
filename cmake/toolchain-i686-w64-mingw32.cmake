# Cross-build for 32-bit Windows with MinGW-w64; the tests run under Wine.
#
#   cmake --toolchain cmake/toolchain-i686-w64-mingw32.cmake -S . -B build/win32
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINISYSLOG_MINGW_PREFIX i686-w64-mingw32)
# The POSIX threading flavour has std::thread, which the test support uses;
# the plain name is whatever flavour the system chose.
foreach(flavour -posix "")
  find_program(MINISYSLOG_MINGW_CXX ${MINISYSLOG_MINGW_PREFIX}-g++${flavour})
  find_program(MINISYSLOG_MINGW_CC ${MINISYSLOG_MINGW_PREFIX}-gcc${flavour})
endforeach()
set(CMAKE_C_COMPILER ${MINISYSLOG_MINGW_CC})
set(CMAKE_CXX_COMPILER ${MINISYSLOG_MINGW_CXX})
set(CMAKE_RC_COMPILER ${MINISYSLOG_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINISYSLOG_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime libraries: the .exe files start without any DLL of the
# compiler's next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MINISYSLOG_WINE wine)
if(MINISYSLOG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MINISYSLOG_WINE})
endif()
