# Fails when a C++ file of the tree differs from the root .clang-format style.
# Run as: cmake -DSOURCE_DIR=<source> -DCLANG_FORMAT=<program> -P this file
cmake_minimum_required(VERSION 3.25)
set(files)
foreach(dir src tests bench fuzz)
  file(GLOB_RECURSE found
    ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.hpp ${SOURCE_DIR}/${dir}/*.h)
  list(APPEND files ${found})
endforeach()
list(SORT files)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Files above differ from .clang-format; run clang-format -i on them")
endif()
list(LENGTH files count)
message(STATUS "${count} files follow .clang-format")
