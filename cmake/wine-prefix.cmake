# Makes the Wine prefix of a Win32 test build once, before the first test
# runs, and a clone of it for each test named in CLONES (comma-separated),
# at WINE_PREFIX-of/NAME: a prefix per test is a Wine server per test.
#   cmake -DWINE_PREFIX=<dir> -DWINEBOOT=<wineboot> -DCLONES=<a,b> -P wine-prefix.cmake
if(NOT EXISTS "${WINE_PREFIX}/system.reg")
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
  file(REMOVE_RECURSE "${WINE_PREFIX}-of")
endif()

# A clone shares the prefix's files by hard links, but for the registry,
# which its server rewrites in place: those are copies of its own. A clone
# made once stays for the next runs.
string(REPLACE "," ";" clones "${CLONES}")
file(GLOB registry RELATIVE "${WINE_PREFIX}" "${WINE_PREFIX}/*.reg")
foreach(clone ${clones})
  set(directory "${WINE_PREFIX}-of/${clone}")
  if(EXISTS "${directory}/system.reg")
    continue()
  endif()
  file(REMOVE_RECURSE "${directory}")
  file(MAKE_DIRECTORY "${WINE_PREFIX}-of")
  execute_process(COMMAND cp -al "${WINE_PREFIX}" "${directory}.new" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not clone ${WINE_PREFIX} to ${directory}")
  endif()
  foreach(file ${registry})
    file(REMOVE "${directory}.new/${file}")
    file(COPY "${WINE_PREFIX}/${file}" DESTINATION "${directory}.new")
  endforeach()
  file(RENAME "${directory}.new" "${directory}")
endforeach()
