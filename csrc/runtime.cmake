# Runtime support shared by both programs: log line, options, text, files, wave input,
# ONNX Runtime glue.
add_library(trelvo-runtime
  log.cc
  parse-options.cc
  text-utils.cc
)
target_include_directories(trelvo-runtime PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-runtime PUBLIC onnxruntime::onnxruntime)

trelvo_add_test(log-test SOURCES log-test.cc LIBS trelvo-runtime)
trelvo_add_test(text-utils-test SOURCES text-utils-test.cc LIBS trelvo-runtime)
trelvo_add_test(parse-options-test SOURCES parse-options-test.cc LIBS trelvo-runtime)
