# Speaker diarization: records, pipeline, segmentation and embedding models, clustering.
# The program links this, runtime support, the feature library and the feature settings
# record; nothing of the recognizer core.
add_library(trelvo-diarization
  fast-clustering-config.cc
  fast-clustering.cc
  feature-extractor.cc
  hierarchical-clustering.cc
  offline-speaker-diarization-impl.cc
  offline-speaker-diarization-pyannote-impl.cc
  offline-speaker-diarization-result.cc
  offline-speaker-diarization.cc
  offline-speaker-segmentation-model-config.cc
  offline-speaker-segmentation-pyannote-model-config.cc
  offline-speaker-segmentation-pyannote-model.cc
  online-stream.cc
  speaker-activity.cc
  speaker-embedding-extractor-config.cc
  speaker-embedding-extractor-general-impl.cc
  speaker-embedding-extractor-impl.cc
  speaker-embedding-extractor-model.cc
  speaker-embedding-extractor-nemo-impl.cc
  speaker-embedding-extractor-nemo-model.cc
  timer.cc
)
target_link_libraries(trelvo-diarization
  PUBLIC trelvo-runtime trelvo-feature-config trelvo-search-math vorn-native-fbank Eigen3::Eigen)

# Generated models: band-energy segmentation and embedding models with bad-metadata
# variants; audio: synthetic voices taking turns.
set(TRELVO_DIARIZATION_TEST_MODELS
  segmentation.onnx segmentation-8k.onnx segmentation-no-num-classes.onnx
  segmentation-negative-window.onnx segmentation-rate-16k.onnx
  segmentation-too-few-classes.onnx segmentation-wide-output.onnx
  segmentation-too-many-frames.onnx segmentation-too-many-frames-dynamic.onnx
  segmentation-zero-frame-shift.onnx segmentation-three-per-class.onnx
  embedding-wespeaker.onnx embedding-3dspeaker.onnx embedding-nan.onnx embedding-inf.onnx
  embedding-no-language.onnx embedding-rate-16k.onnx embedding-framework-case.onnx
  embedding-framework-unknown.onnx embedding-framework-hostile.onnx embedding-no-framework.onnx
  embedding-per-feature.onnx
  embedding-mean.onnx embedding-mean-global-mean.onnx embedding-nemo.onnx
  embedding-nemo-per-feature.onnx embedding-nemo-global-mean.onnx
  embedding-nemo-one-output.onnx
  segmentation-float16.onnx segmentation-double.onnx embedding-double.onnx)
trelvo_generate_models(diarization-test-models SCRIPT diarization-test-models.py
  OUTPUTS ${TRELVO_DIARIZATION_TEST_MODELS})
trelvo_generate_models(diarization-test-audio SCRIPT diarization-test-audio.py
  OUTPUTS voices-16k.wav voices-8k.wav voices.turns)

trelvo_add_test(hierarchical-clustering-test SOURCES hierarchical-clustering-test.cc
                LIBS trelvo-diarization)
trelvo_add_test(fast-clustering-test SOURCES fast-clustering-test.cc LIBS trelvo-diarization)
trelvo_add_test(offline-speaker-diarization-result-test
                SOURCES offline-speaker-diarization-result-test.cc LIBS trelvo-diarization)
trelvo_add_test(speaker-activity-test SOURCES speaker-activity-test.cc LIBS trelvo-diarization)
trelvo_add_test(offline-speaker-segmentation-pyannote-model-test
                SOURCES offline-speaker-segmentation-pyannote-model-test.cc
                LIBS trelvo-diarization DEPENDS diarization-test-models)
trelvo_add_test(feature-extractor-test SOURCES feature-extractor-test.cc LIBS trelvo-diarization)
trelvo_add_test(speaker-embedding-extractor-test SOURCES speaker-embedding-extractor-test.cc
                LIBS trelvo-diarization DEPENDS diarization-test-models)
trelvo_add_test(offline-speaker-diarization-test SOURCES offline-speaker-diarization-test.cc
                LIBS trelvo-diarization DEPENDS diarization-test-models)
