# Run by CTest (test_app_layers): fails with every reach of app/'s
# libraries into plugins/. The links and include folders come judged from
# the configuration (LINK_FAULTS); the headers each object of the libraries
# read come from the build's dependency records, so an include is caught
# whatever its form: a path relative to the source, a name found through
# an include folder, or a symbolic link that leads there.
#   NINJA, BUILD_DIR: the build; OBJECTS: the libraries' object files;
#   PLUGIN_FOLDERS: the source and build folders of the plug-ins;
#   all lists separated by "|".
string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" plugin_folders "${PLUGIN_FOLDERS}")
set(resolved_folders)
foreach(folder ${plugin_folders})
  get_filename_component(folder "${folder}" REALPATH)
  list(APPEND resolved_folders "${folder}")
endforeach()

file(READ "${LINK_FAULTS}" faults)
if(faults)
  string(REPLACE "\n" ";" faults "${faults}")
endif()

# Object paths as the build names them, relative to its folder.
set(targets)
foreach(object ${objects})
  file(RELATIVE_PATH object "${BUILD_DIR}" "${object}")
  list(APPEND targets "${object}")
endforeach()
if(NOT targets)
  message(FATAL_ERROR "no object files of app/'s libraries were named")
endif()

execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t deps ${targets}
                OUTPUT_VARIABLE records RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the build's dependency records cannot be read (${status})")
endif()
string(REPLACE ";" "\\;" records "${records}")
string(REPLACE "\n" ";" records "${records}")
set(object "")
set(checked 0)
foreach(line IN LISTS records)
  if(line MATCHES "^([^ ].*): #deps")
    set(object "${CMAKE_MATCH_1}")
    math(EXPR checked "${checked} + 1")
  elseif(line MATCHES "^([^ ].*): deps not found")
    list(APPEND faults "${CMAKE_MATCH_1} has no dependency record: build it first")
  elseif(line MATCHES "^    (.+)$")
    set(header "${CMAKE_MATCH_1}")
    if(NOT IS_ABSOLUTE "${header}")
      set(header "${BUILD_DIR}/${header}")
    endif()
    get_filename_component(header "${header}" REALPATH)
    foreach(folder ${resolved_folders})
      string(FIND "${header}/" "${folder}/" at)
      if(at EQUAL 0)
        list(APPEND faults "${object} reads ${header}")
      endif()
    endforeach()
  endif()
endforeach()

list(LENGTH targets named)
if(NOT checked EQUAL named)
  list(APPEND faults "${named} objects named, ${checked} with dependency records")
endif()
if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "app/'s libraries reach into plugins/:\n  ${shown}")
endif()
message(STATUS "${checked} objects of app/'s libraries read nothing from plugins/ and link nothing made there")
