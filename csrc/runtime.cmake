# Runtime support shared by both programs: log line, options, text, files, wave input,
# ONNX Runtime glue.
add_library(trelvo-runtime
  log.cc
)
target_include_directories(trelvo-runtime PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-runtime PUBLIC onnxruntime::onnxruntime)

trelvo_add_test(log-test SOURCES log-test.cc LIBS trelvo-runtime)
