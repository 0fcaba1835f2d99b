include(GNUInstallDirs)

# halvue_require(NAME PACKAGES deb... [find_package arguments...])
# find_package that stops configuration with the Debian packages to install when NAME is missing.
macro(halvue_require _name)
  cmake_parse_arguments(_REQ "" "" "PACKAGES;COMPONENTS" ${ARGN})
  if(_REQ_COMPONENTS)
    find_package(${_name} COMPONENTS ${_REQ_COMPONENTS})
  else()
    find_package(${_name})
  endif()
  if(NOT ${_name}_FOUND)
    string(REPLACE ";" " " _req_list "${_REQ_PACKAGES}")
    message(FATAL_ERROR "${_name} not found: install ${_req_list} "
                        "(./scripts/install-deps.sh installs everything Halvue needs)")
  endif()
endmacro()

# halvue_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds])
# One GoogleTest executable; every case is registered as a CTest test of its own, named
# "name.Suite.Case", so a failure names its case and `ctest -R name` still picks the binary.
# Tests run from the build tree on Qt's offscreen platform, with a configuration folder of
# their own so that nothing touches the user's. CPU_LEVELS (plain, avx2) runs every case again
# under HALVUE_CPU set to each, as "name.level.Suite.Case": the narrower kernels on a machine
# that has wider ones.
function(halvue_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;CPU_LEVELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    HALVUE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HALVUE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen" "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-home/config")
  set(labels ${T_NAME} ${T_LABELS})
  _halvue_discover_tests(${T_NAME} "${T_NAME}." ${T_NAME}_TESTS ${T_TIMEOUT} "${env}" "${labels}")
  foreach(level ${T_CPU_LEVELS})
    _halvue_discover_tests(${T_NAME} "${T_NAME}.${level}." ${T_NAME}_${level}_TESTS ${T_TIMEOUT}
      "${env};HALVUE_CPU=${level}" "${labels}")
  endforeach()
endfunction()

function(_halvue_discover_tests target prefix list timeout env labels)
  gtest_discover_tests(${target}
    TEST_PREFIX "${prefix}"
    TEST_LIST ${list}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${timeout})
  # gtest_discover_tests splits list-valued properties, so the environment and labels are set
  # by a file that runs after the discovered cases are known.
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${list}_properties.cmake")
  file(WRITE ${props}
    "if(${list})\n"
    "  set_tests_properties(\${${list}} PROPERTIES ENVIRONMENT \"${env}\" LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# halvue_add_fuzzer(NAME name SOURCES ... [TARGETS ...] [INCLUDES dir...] [LIBS ...]
#                   [SEEDS file...] [SECONDS n])
# A libFuzzer program built with clang++ when it is installed (whatever compiles the rest), and a
# CTest test "name" that runs it for SECONDS (default 20) over a corpus started from SEEDS.
# SOURCES are the harness; TARGETS are our libraries under test, whose sources and include
# folders are taken from the targets themselves: both are compiled with coverage and
# sanitizers. LIBS are targets whose include folders are used and which are linked as they are
# (imported libraries such as PkgConfig::FFMPEG, or our own for code that need not be
# instrumented).
find_program(HALVUE_CLANGXX NAMES clang++)
function(halvue_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;TARGETS;INCLUDES;LIBS;SEEDS" ${ARGN})
  if(NOT HALVUE_CLANGXX)
    message(STATUS "clang++ not found: fuzzer ${F_NAME} not built")
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME})
  set(sources "")
  foreach(src ${F_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  set(includes ${F_INCLUDES})
  foreach(target ${F_TARGETS})
    get_target_property(target_sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(src ${target_sources})
      if(src MATCHES "\\.(c|cc|cpp)$")
        get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${target_dir})
        list(APPEND sources ${abs})
      endif()
    endforeach()
    # Its own folders and those of everything it links.
    list(APPEND includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  endforeach()
  set(links "")
  set(depends "")
  foreach(lib ${F_LIBS})
    list(APPEND includes "$<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>")
    get_target_property(imported ${lib} IMPORTED)
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      # Files as they are; targets (an alias such as pugixml::pugixml) by their file.
      get_target_property(items ${lib} INTERFACE_LINK_LIBRARIES)
      foreach(item ${items})
        if(TARGET ${item})
          list(APPEND links "$<TARGET_FILE:${item}>")
        else()
          list(APPEND links "${item}")
        endif()
      endforeach()
    elseif(imported)
      list(APPEND links "$<TARGET_FILE:${lib}>")
    else()
      list(APPEND links "$<TARGET_LINKER_FILE:${lib}>")
      list(APPEND depends ${lib})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${program}
    COMMAND ${HALVUE_CLANGXX} -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined
            "-I$<JOIN:${includes},;-I>" ${sources} ${links} -o ${program}
    DEPENDS ${sources} ${depends}
    COMMAND_EXPAND_LISTS
    COMMENT "Building fuzzer ${F_NAME} with clang++"
    VERBATIM)
  add_custom_target(${F_NAME}_build ALL DEPENDS ${program})

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  foreach(seed ${F_SEEDS})
    file(COPY ${seed} DESTINATION ${corpus})
  endforeach()
  add_test(NAME ${F_NAME}
           COMMAND ${program} -max_total_time=${F_SECONDS} -max_len=8192 -timeout=30
                   -print_final_stats=1 ${corpus}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  math(EXPR limit "${F_SECONDS} * 3 + 120")
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT ${limit} LABELS "fuzz;${F_NAME}")
endfunction()
