# Turns the built-in IC INI files into one C++ source of byte strings, so the program carries
# them as data. Called at build time:
#   cmake -DOUTPUT=<file.cpp> -DINPUTS=<number>=<path>;... -P EmbedIcIni.cmake
# Every byte is written as a \x escape, so the texts arrive exactly as they stand in the files.

set(body "")
set(rows "")
foreach(item IN LISTS INPUTS)
  string(REGEX MATCH "^([0-9]+)=(.*)$" matched "${item}")
  if(NOT matched)
    message(FATAL_ERROR "bad IC INI item: ${item}")
  endif()
  set(number "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  file(READ "${path}" hex HEX)
  # 32 bytes to a line, each line one string literal; adjacent literals join.
  string(LENGTH "${hex}" hexLength)
  set(lines "")
  set(offset 0)
  while(offset LESS hexLength)
    string(SUBSTRING "${hex}" ${offset} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND lines "    \"${chunk}\"\n")
    math(EXPR offset "${offset} + 64")
  endwhile()
  if(lines STREQUAL "")
    set(lines "    \"\"\n")
  endif()
  string(APPEND body "static const char kIcIni${number}[] =\n${lines};\n\n")
  string(APPEND rows "    {${number}, {kIcIni${number}, sizeof(kIcIni${number}) - 1}},\n")
endforeach()

set(text "// Generated from device/ini/*.ini at build time; edit those files, not this one.\n")
string(APPEND text "#include \"device/BuiltinIcIni.h\"\n\n")
string(APPEND text "${body}")
string(APPEND text "static const CBuiltinIcIniText kTexts[] = {\n${rows}};\n\n")
string(APPEND text "std::span<const CBuiltinIcIniText> BuiltinIcIniTexts() { return kTexts; }\n")

# Only a changed text touches the output, so an unchanged build stays up to date.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
