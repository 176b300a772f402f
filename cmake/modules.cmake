# One static library per core module. Dependencies are PRIVATE unless a public
# header needs them, so the layering shows in the build.
#   pv_module(json SOURCES a.cpp b.cpp PUBLIC_DEPS ... PRIVATE_DEPS ...)
function(pv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(pv_${name} STATIC ${M_SOURCES})
  target_include_directories(pv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(M_PUBLIC_DEPS)
    target_link_libraries(pv_${name} PUBLIC ${M_PUBLIC_DEPS})
  endif()
  if(M_PRIVATE_DEPS)
    target_link_libraries(pv_${name} PRIVATE ${M_PRIVATE_DEPS})
  endif()
  # What the layering check reads: the module's folder, its sources and the
  # modules it names.
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY PV_LAYERING "module pv_${name} ${dir}")
  foreach(source ${M_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
    set_property(GLOBAL APPEND PROPERTY PV_LAYERING "source pv_${name} ${source}")
  endforeach()
  foreach(dep ${M_PUBLIC_DEPS} ${M_PRIVATE_DEPS})
    if(dep MATCHES "^pv_")
      set_property(GLOBAL APPEND PROPERTY PV_LAYERING "dep pv_${name} ${dep}")
    endif()
  endforeach()
endfunction()

# Writes the modules, their sources and dependencies for scripts/check-layering.
function(pv_write_layering_manifest path)
  get_property(lines GLOBAL PROPERTY PV_LAYERING)
  list(JOIN lines "\n" text)
  file(WRITE ${path} "${text}\n")
endfunction()

# A GoogleTest suite registered with CTest.
#   pv_test(json_test SOURCES reader_test.cpp DEPS pv_json)
function(pv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PV_TESTDATA=${CMAKE_CURRENT_SOURCE_DIR}/testdata")
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, so a new module needs
# no edit of its parent.
function(pv_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A check the build makes, tested on itself: SOURCE compiles as it stands, and
# with PLANT defined the compiler stops with MESSAGE (its static assertion),
# not by any other fault of the planted source.
function(pv_planted_compile_test name)
  cmake_parse_arguments(T "" "SOURCE;PLANT;MESSAGE" "" ${ARGN})
  set(compile ${CMAKE_CXX_COMPILER} -std=c++23 -fsyntax-only -I${PROJECT_SOURCE_DIR} ${T_SOURCE})
  add_test(NAME ${name}.CompilesAsItStands COMMAND ${compile})
  add_test(NAME ${name}.RefusesThePlant COMMAND ${compile} -D${T_PLANT})
  set_tests_properties(${name}.RefusesThePlant PROPERTIES PASS_REGULAR_EXPRESSION "${T_MESSAGE}")
endfunction()
