# trelvo_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [DEPENDS ...])
# One GoogleTest binary, run by CTest as one test. Labels: "unit" for tests of code
# in-process, "program" for tests that run the programs as child processes.
# Tests find generated models under TRELVO_TEST_MODELS_DIR and the programs through
# TRELVO_OFFLINE_BIN and TRELVO_DIARIZATION_BIN.
function(trelvo_add_test NAME)
  if(NOT TRELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${NAME} ${T_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${T_LIBS} trelvo-testing GTest::gmock GTest::gtest)
  # The test's own code is compiled without optimisation: it does little work itself (the
  # code under test keeps the build's flags), and at -O2, above all under the sanitizers,
  # the optimiser spends more time on gtest's and gmock's macros than on anything else.
  target_compile_options(${NAME} PRIVATE -O0)
  if(T_DEPENDS)
    add_dependencies(${NAME} ${T_DEPENDS})
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if("unit" IN_LIST T_LABELS)
    add_dependencies(trelvo-unit-tests ${NAME})
  endif()
  add_test(NAME ${NAME} COMMAND ${NAME})
  set_tests_properties(${NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 900)
endfunction()

# trelvo_generate_models(TARGET SCRIPT script.py OUTPUTS file ...)
# Runs `/usr/bin/python3 script.py OUTDIR` at build time; OUTDIR is
# ${TRELVO_TEST_MODELS_DIR}/TARGET and OUTPUTS are file names inside it.
# The script can import the generator module of testing/ (onnxgen).
function(trelvo_generate_models TARGET)
  if(NOT TRELVO_BUILD_TESTS AND NOT TRELVO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(G "" "SCRIPT" "OUTPUTS;DEPENDS" ${ARGN})
  set(outdir ${TRELVO_TEST_MODELS_DIR}/${TARGET})
  set(outputs)
  foreach(f ${G_OUTPUTS})
    list(APPEND outputs ${outdir}/${f})
  endforeach()
  get_filename_component(script ${G_SCRIPT} ABSOLUTE)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_SOURCE_DIR}/testing
            /usr/bin/python3 ${script} ${outdir}
    DEPENDS ${script} ${CMAKE_SOURCE_DIR}/testing/onnxgen.py ${G_DEPENDS}
    COMMENT "Generating test models ${TARGET}"
    VERBATIM)
  add_custom_target(${TARGET} ALL DEPENDS ${outputs})
  if(TRELVO_BUILD_TESTS)
    add_dependencies(trelvo-unit-tests ${TARGET})
  endif()
endfunction()

set(TRELVO_TEST_MODELS_DIR ${CMAKE_BINARY_DIR}/test-models)
set(TRELVO_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
