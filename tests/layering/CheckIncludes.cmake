# Fails when a source file includes a header of a folder above its own, or names the simulator
# where only tests, tools, the benchmark and the simulated-station library may.
#
#   cmake -DSOURCE_DIR=<checkout> [-DFOLDERS=<folder>;...] -P CheckIncludes.cmake
#
# The order, from the top: app -> device -> memory, image -> transport -> base, units ->
# platform. A folder may include its own headers and those of the folders below it; memory and
# image stand side by side and include neither of each other, as do base and units.
cmake_minimum_required(VERSION 3.25)

set(allowed_platform platform)
set(allowed_base base platform)
set(allowed_units units platform)
set(allowed_transport transport base units platform)
set(allowed_image image base units platform)
set(allowed_memory memory transport base units platform)
set(allowed_device device memory image transport base units platform)
set(allowed_app app device memory image transport base units platform)
set(checked_folders platform base units transport image memory device app)
# The library that plugs the simulated station in behind the platform interfaces.
set(simulated_station_files app/StationBackends.cpp app/DemoStation.cpp app/DemoStation.h)

if(FOLDERS)
  set(checked_folders ${FOLDERS})
endif()

set(violations "")
foreach(folder IN LISTS checked_folders)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.cpp"
       "${SOURCE_DIR}/${folder}/*.h")
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "\"([a-z_]+)/[^\"]*\"")
        continue()  # a header beside the file
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(target STREQUAL "sim")
        if(NOT source IN_LIST simulated_station_files)
          list(APPEND violations "${source}: ${line} (only tests, tools, the benchmark and the simulated-station library name the simulator)")
        endif()
        continue()
      endif()
      if(NOT target IN_LIST allowed_${folder})
        string(JOIN ", " below ${allowed_${folder}})
        list(APPEND violations "${source}: ${line} (${folder}/ uses only ${below})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "${count} include(s) against the layering:\n  ${text}")
endif()
message(STATUS "The includes follow the layering")
