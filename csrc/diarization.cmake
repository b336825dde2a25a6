# Speaker diarization: records, pipeline, segmentation and embedding models, clustering.
add_library(trelvo-diarization
  fast-clustering-config.cc
  fast-clustering.cc
  hierarchical-clustering.cc
  offline-speaker-diarization-result.cc
  speaker-activity.cc
  timer.cc
)
target_link_libraries(trelvo-diarization PUBLIC trelvo-runtime Eigen3::Eigen)

trelvo_add_test(hierarchical-clustering-test SOURCES hierarchical-clustering-test.cc
                LIBS trelvo-diarization)
trelvo_add_test(fast-clustering-test SOURCES fast-clustering-test.cc LIBS trelvo-diarization)
trelvo_add_test(offline-speaker-diarization-result-test
                SOURCES offline-speaker-diarization-result-test.cc LIBS trelvo-diarization)
trelvo_add_test(speaker-activity-test SOURCES speaker-activity-test.cc LIBS trelvo-diarization)
