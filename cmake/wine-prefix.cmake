# Makes the Wine prefix of a Win32 test build once, before the first test
# runs in it, so that tests started side by side do not each set it up.
#   cmake -DWINE_PREFIX=<dir> -DWINEBOOT=<wineboot> -P wine-prefix.cmake
if(EXISTS "${WINE_PREFIX}/system.reg")
  return()
endif()
set(ENV{WINEPREFIX} "${WINE_PREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND "${WINEBOOT}" -i RESULT_VARIABLE result)
# The registry reaches the prefix when the server has ended.
get_filename_component(wine_directory "${WINEBOOT}" DIRECTORY)
if(EXISTS "${wine_directory}/wineserver")
  execute_process(COMMAND "${wine_directory}/wineserver" -w)
endif()
if(NOT result EQUAL 0 OR NOT EXISTS "${WINE_PREFIX}/system.reg")
  message(FATAL_ERROR "wineboot could not make the prefix ${WINE_PREFIX} (${result})")
endif()
