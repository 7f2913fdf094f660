# Each library exposes its own headers only: they are linked into an include root of its own in
# the build tree (include/<library>/<path under src>/), so code keeps including "api/context.hpp"
# while a target sees the headers of itself and of what it links, and nothing else.
#
# vellora_expose_headers(TARGET [ROOT LIBRARY] [HEADERS ...]): without HEADERS, a target owns every
# header in its folder and below, except in subfolders that hold a module of their own. With ROOT,
# the target's headers join the include root of LIBRARY, made before in the same folder: a module
# split into libraries (so that its decoders build alone) keeps the one include root its users
# already compile with. Each header still has one owner, which the include check goes by.
function(vellora_expose_headers name)
  cmake_parse_arguments(E "" "ROOT" "" ${ARGN})
  set(headers ${E_UNPARSED_ARGUMENTS})
  if(NOT headers)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    file(GLOB_RECURSE nested ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(module_file ${nested})
      get_filename_component(module_dir ${module_file} DIRECTORY)
      foreach(header ${headers})
        string(FIND "${header}" "${module_dir}/" at)
        if(at EQUAL 0)
          list(REMOVE_ITEM headers ${header})
        endif()
      endforeach()
    endforeach()
  endif()
  if(E_ROOT)
    set(root ${PROJECT_BINARY_DIR}/include/${E_ROOT})
  else()
    set(root ${PROJECT_BINARY_DIR}/include/${name})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
  endif()
  set(owned)
  foreach(header ${headers})
    get_filename_component(header ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${header})
    get_filename_component(rel_dir ${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${root}/${rel_dir})
    file(CREATE_LINK ${header} ${root}/${rel} SYMBOLIC)
    list(APPEND owned ${header})
  endforeach()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${root})
  else()
    target_include_directories(${name} PUBLIC ${root})
  endif()
  set_property(TARGET ${name} PROPERTY VELLORA_HEADERS ${owned})
endfunction()

# vellora_module(NAME SOURCES ... [DEPS ...] [HEADERS ...] [ROOT LIBRARY]): a static library for
# one module of src/. HEADERS names the module's headers where its folder holds more than one
# library; ROOT as for vellora_expose_headers.
function(vellora_module name)
  cmake_parse_arguments(M "" "ROOT" "SOURCES;DEPS;HEADERS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  if(M_ROOT)
    vellora_expose_headers(${name} ROOT ${M_ROOT} ${M_HEADERS})
  else()
    vellora_expose_headers(${name} ${M_HEADERS})
  endif()
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# vellora_header_module(NAME [DEPS ...] [HEADERS ...] [ROOT LIBRARY]): a module made of headers
# only; ROOT as for vellora_expose_headers.
function(vellora_header_module name)
  cmake_parse_arguments(M "" "ROOT" "DEPS;HEADERS" ${ARGN})
  add_library(${name} INTERFACE)
  if(M_ROOT)
    vellora_expose_headers(${name} ROOT ${M_ROOT} ${M_HEADERS})
  else()
    vellora_expose_headers(${name} ${M_HEADERS})
  endif()
  target_link_libraries(${name} INTERFACE ${M_DEPS})
endfunction()

# vellora_path_definitions(SOURCES file ... DEFINITIONS NAME="path" ...): definitions that hold an
# absolute path (of the tree or the build), given only to the files that read them. A path in a
# compile line is part of the compiler cache's key: on a whole target it would make every object
# of that target miss in a clone of the tree elsewhere.
function(vellora_path_definitions)
  cmake_parse_arguments(P "" "" "SOURCES;DEFINITIONS" ${ARGN})
  set_property(SOURCE ${P_SOURCES} APPEND PROPERTY COMPILE_DEFINITIONS ${P_DEFINITIONS})
endfunction()

# vellora_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s]): a GoogleTest executable
# registered with CTest, one CTest test per case. Tests run from the build tree; fixtures live next
# to the test sources. Test code sees the shared test support under tests/ and the headers of what
# it links. A case that does not end within TIMEOUT (180 s unless given) is killed, so that a hung
# case costs a bounded share of a 2-core CI run.
function(vellora_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # A test program's sources compile a few at a time as one unit: they share the heavy headers
  # (GoogleTest, Asio's coroutines) and the code made from them, which one unit makes once. Its
  # sources are then the unit's includes, which GCC's warning about a header's types using the
  # unit's anonymous namespace would take for headers.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# vellora_bench(NAME SOURCES ... [DEPS ...]): a Google Benchmark program under bench/; built (in the
# release build) but never run by the tests. The target `benchmarks` builds them all, so that the test command keeps
# them building without naming each.
function(vellora_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  # Benchmarks measure the release build, which the test command builds them in; the sanitizer
  # build makes them only when asked for (`--target benchmarks`) instead of compiling them twice.
  if(VELLORA_SANITIZE)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt, in name order,
# so that new modules join the build without editing a shared list.
function(vellora_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Collects the targets of a folder and its subfolders into `out`.
function(vellora_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    vellora_collect_targets(${subdir} sub)
    list(APPEND targets ${sub})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Writes what the include check needs of every target: its folder, sources, own headers and the
# targets it links directly (include/dependencies.cmake in the build tree).
function(vellora_write_dependencies file)
  vellora_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(text "")
  set(listed)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    get_target_property(headers ${target} VELLORA_HEADERS)
    get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
      set(sources "")
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(private_includes ${target} INCLUDE_DIRECTORIES)
      if(private_includes)
        list(APPEND includes ${private_includes})
      endif()
    endif()
    foreach(var sources headers links includes)
      if(NOT ${var})
        set(${var} "")
      endif()
    endforeach()
    set(absolute)
    foreach(source ${sources})
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
      list(APPEND absolute ${source})
    endforeach()
    list(APPEND listed ${target})
    string(APPEND text "set(\"${target}_sources\" \"${absolute}\")\n"
      "set(\"${target}_headers\" \"${headers}\")\n" "set(\"${target}_links\" \"${links}\")\n"
      "set(\"${target}_includes\" \"${includes}\")\n")
  endforeach()
  file(WRITE ${file} "set(targets \"${listed}\")\n${text}")
endfunction()
