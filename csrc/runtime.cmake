# The log line and the fatal exit, alone so that libraries below the runtime (the BPE
# encoder, the feature library) log and end the process the same way.
add_library(trelvo-log log.cc)
target_include_directories(trelvo-log PUBLIC ${PROJECT_SOURCE_DIR})

# Runtime support shared by both programs: options, text, files, wave input, ONNX Runtime
# glue.
add_library(trelvo-runtime
  available-memory.cc
  base64-decode.cc
  bbpe.cc
  encoder-decoder-sessions.cc
  file-utils.cc
  finite-scores.cc
  huge-pages.cc
  kv-delta-cache.cc
  mean-inv-stddev.cc
  model-session.cc
  onnx-file-metadata.cc
  onnx-utils.cc
  ort-telemetry.cc
  parse-options.cc
  provider.cc
  session.cc
  text-utils.cc
  wave-reader.cc
)
target_include_directories(trelvo-runtime PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trelvo-runtime PUBLIC trelvo-log onnxruntime::onnxruntime)
# Every program linking the runtime keeps the initialiser that turns ONNX Runtime's
# telemetry off before main.
target_link_options(trelvo-runtime INTERFACE "LINKER:--undefined=TrelvoDisableOrtTelemetry")

trelvo_add_test(log-test SOURCES log-test.cc LIBS trelvo-log)
trelvo_add_test(text-utils-test SOURCES text-utils-test.cc LIBS trelvo-runtime)
trelvo_add_test(parse-options-test SOURCES parse-options-test.cc LIBS trelvo-runtime)
trelvo_add_test(finite-scores-test SOURCES finite-scores-test.cc LIBS trelvo-runtime)
trelvo_add_test(file-utils-test SOURCES file-utils-test.cc LIBS trelvo-runtime)
trelvo_add_test(base64-decode-test SOURCES base64-decode-test.cc LIBS trelvo-runtime)
trelvo_add_test(wave-reader-test SOURCES wave-reader-test.cc LIBS trelvo-runtime)
trelvo_add_test(bbpe-test SOURCES bbpe-test.cc LIBS trelvo-runtime)
trelvo_add_test(provider-test SOURCES provider-test.cc LIBS trelvo-runtime)
trelvo_add_test(available-memory-test SOURCES available-memory-test.cc LIBS trelvo-runtime)
trelvo_add_test(kv-delta-cache-test SOURCES kv-delta-cache-test.cc LIBS trelvo-runtime)
trelvo_generate_models(runtime-test-models SCRIPT runtime-test-models.py
  OUTPUTS meta.onnx no-meta.onnx matmul.onnx wide-sequence.onnx)
trelvo_add_test(onnx-utils-test SOURCES onnx-utils-test.cc LIBS trelvo-runtime
  DEPENDS runtime-test-models)
trelvo_add_test(session-test SOURCES session-test.cc LIBS trelvo-runtime
  DEPENDS runtime-test-models)
trelvo_add_test(onnx-file-metadata-test SOURCES onnx-file-metadata-test.cc LIBS trelvo-runtime
  DEPENDS runtime-test-models)
if(TRELVO_BUILD_TESTS)
  add_executable(trelvo-model-info ${PROJECT_SOURCE_DIR}/testing/trelvo-model-info.cc)
  target_link_libraries(trelvo-model-info PRIVATE trelvo-runtime)
  trelvo_add_test(model-info-test SOURCES model-info-test.cc LIBS trelvo-runtime
    LABELS program DEPENDS trelvo-model-info runtime-test-models)
  target_compile_definitions(model-info-test PRIVATE
    TRELVO_MODEL_INFO_BIN="$<TARGET_FILE:trelvo-model-info>")
endif()
