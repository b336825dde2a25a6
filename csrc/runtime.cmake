# Runtime support shared by both programs: log line, options, text, files, wave input,
# ONNX Runtime glue.
add_library(trelvo-runtime
  base64-decode.cc
  file-utils.cc
  log.cc
  parse-options.cc
  text-utils.cc
  wave-reader.cc
)
target_include_directories(trelvo-runtime PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-runtime PUBLIC onnxruntime::onnxruntime)

trelvo_add_test(log-test SOURCES log-test.cc LIBS trelvo-runtime)
trelvo_add_test(text-utils-test SOURCES text-utils-test.cc LIBS trelvo-runtime)
trelvo_add_test(parse-options-test SOURCES parse-options-test.cc LIBS trelvo-runtime)
trelvo_add_test(file-utils-test SOURCES file-utils-test.cc LIBS trelvo-runtime)
trelvo_add_test(base64-decode-test SOURCES base64-decode-test.cc LIBS trelvo-runtime)
trelvo_add_test(wave-reader-test SOURCES wave-reader-test.cc LIBS trelvo-runtime)
