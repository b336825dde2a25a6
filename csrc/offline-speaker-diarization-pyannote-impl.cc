/*
 * Runs pyannote diarization. The audio is cut into windows for the segmentation model, and
 * powerset scores become per-window speaker activity. Each local speaker's regions get one
 * embedding, and the embeddings are clustered into global speakers. The relabelled activity is
 * summed over windows and limited by the estimated speaker count per frame before segments are
 * made. SetConfig replaces clustering_ and config_.clustering, which Process reads.
 */
#include "csrc/offline-speaker-diarization-pyannote-impl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "csrc/log.h"
#include "csrc/timer.h"

namespace trelvo {
namespace {

bool AllFinite(const std::vector<float> &v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

}  // namespace

OfflineSpeakerDiarizationPyannoteImpl::OfflineSpeakerDiarizationPyannoteImpl(
    const OfflineSpeakerDiarizationConfig &config)
    : config_(config),
      segmentation_model_(config.segmentation),
      embedding_extractor_(SpeakerEmbeddingExtractorImpl::Create(config.embedding)),
      clustering_(std::make_unique<FastClustering>(config.clustering)),
      powerset_mapping_(InitPowersetMapping(segmentation_model_.GetModelMetaData())) {
  // A null extractor ends the process here, so the other methods use embedding_extractor_ without
  // a check.
  if (!embedding_extractor_) {
    TRELVO_FATAL("Cannot use '%s' as a speaker embedding model", config.embedding.model.c_str());
  }
}

OfflineSpeakerDiarizationPyannoteImpl::~OfflineSpeakerDiarizationPyannoteImpl() = default;

int32_t OfflineSpeakerDiarizationPyannoteImpl::SampleRate() const {
  return segmentation_model_.GetModelMetaData().sample_rate;
}

void OfflineSpeakerDiarizationPyannoteImpl::SetConfig(
    const OfflineSpeakerDiarizationConfig &config) {
  // An invalid record leaves clustering_ and config_.clustering unchanged; the rest of config is
  // never read.
  if (!config.clustering.Validate()) {
    TRELVO_LOGE("Invalid clustering config. Skip it");
    return;
  }
  // A new clusterer is built, and config_.clustering follows it, so compute_confidence in Process
  // matches the clusterer in use.
  clustering_ = std::make_unique<FastClustering>(config.clustering);
  config_.clustering = config.clustering;
}

OfflineSpeakerDiarizationResult OfflineSpeakerDiarizationPyannoteImpl::Process(
    const float *audio, int32_t n, const OfflineSpeakerDiarizationProgressCallback &callback,
    void *arg) const {
  const PyannoteSegmentationMetaData &meta = segmentation_model_.GetModelMetaData();
  const bool debug = config_.segmentation.debug;
  const Timer total(debug);
  const Timer segmentation(debug);

  std::vector<Int32Matrix> activity;
  {
    // Kept in this block so the float scores are freed once they are turned into activity.
    const std::vector<FloatMatrix> scores = RunSpeakerSegmentationModel(audio, n);
    if (scores.empty()) return {};
    segmentation.Log("OfflineSpeakerDiarization: segmentation");
    activity.reserve(scores.size());
    for (const FloatMatrix &s : scores) {
      activity.push_back(PowersetToSpeakerActivity(s, powerset_mapping_));
    }
  }

  const SegmentDurations durations{config_.min_duration_on, config_.min_duration_off};
  // With one window, its activity is the result: no embedding or clustering runs, and progress is
  // reported as 1 of 1.
  if (activity.size() == 1) {
    if (callback) callback(1, 1, arg);
    OfflineSpeakerDiarizationResult result = ComputeResult(activity[0], {}, meta, durations);
    LogTotal(total.ElapsedSeconds(), n);
    return result;
  }

  const std::vector<int32_t> speakers_per_frame = EstimateSpeakerCountPerFrame(activity, meta);
  // If every frame is estimated to have no speaker, the result is empty.
  if (*std::max_element(speakers_per_frame.begin(), speakers_per_frame.end()) == 0) {
    LogTotal(total.ElapsedSeconds(), n);
    TRELVO_LOGE("No speakers found in the audio samples");
    return {};
  }

  SpeakerRegions regions = CollectSpeakerRegions(activity, meta);
  const Timer embedding(debug);
  Embeddings embeddings = ComputeEmbeddings(audio, n, regions, callback, arg);
  embedding.Log("OfflineSpeakerDiarization: embedding");

  const int32_t num_regions = static_cast<int32_t>(regions.chunk_speakers.size());
  // Regions whose embedding was not finite are dropped, so region r and embedding row r line up
  // for clustering. For example, with 5 regions and region 2 dropped, valid_indexes is {0,1,3,4}
  // and 4 rows remain.
  if (static_cast<int32_t>(embeddings.valid_indexes.size()) != num_regions) {
    SpeakerRegions kept;
    for (const int32_t i : embeddings.valid_indexes) {
      if (i < 0 || i >= num_regions) {
        TRELVO_LOGE("valid_indexes: index %d out of range [0, %d)", i, num_regions);
        continue;
      }
      kept.chunk_speakers.push_back(regions.chunk_speakers[i]);
      kept.ranges.push_back(std::move(regions.ranges[i]));
    }
    regions = std::move(kept);
  }

  const Timer clustering(debug);
  std::vector<float> confidences;
  // With compute_confidence off, nullptr is passed, so confidences stays empty and no confidence
  // map is built below.
  const std::vector<int32_t> labels =
      clustering_->Cluster(embeddings.rows.data(), static_cast<int32_t>(embeddings.rows.rows()),
                           static_cast<int32_t>(embeddings.rows.cols()),
                           config_.clustering.compute_confidence ? &confidences : nullptr);
  clustering.Log("OfflineSpeakerDiarization: clustering");

  if (labels.empty()) {
    LogTotal(total.ElapsedSeconds(), n);
    TRELVO_LOGE("No speakers found in the audio samples");
    return {};
  }

  // Cluster labels run up to max_label; for labels {0,2,1,2} it is 2.
  const int32_t max_label = *std::max_element(labels.begin(), labels.end());
  // Label i belongs to region i, so each (window, local speaker) pair is mapped to its cluster.
  const ChunkSpeakerToCluster map = ConvertChunkSpeakerToCluster(regions.chunk_speakers, labels);
  const Int32Matrix counts = AggregateSpeakerActivity(ReLabel(activity, max_label, map), n, meta);
  // The summed counts are cut to final activity using the per-frame speaker count estimated before
  // clustering.
  const Int32Matrix final_activity = SelectTopSpeakersPerFrame(counts, speakers_per_frame);

  ConfidenceMap confidence_map;
  // Filled only when there is one confidence per label. Each of region i's ranges is filed under
  // its cluster with region i's confidence; for example, region 3 labelled 1 with two ranges adds
  // two entries under speaker 1.
  if (!confidences.empty() && confidences.size() == labels.size()) {
    for (size_t i = 0; i < labels.size() && i < regions.ranges.size(); ++i) {
      for (const SampleRange &r : regions.ranges[i]) {
        confidence_map[labels[i]].push_back({r.first, r.second, confidences[i]});
      }
    }
  }

  OfflineSpeakerDiarizationResult result =
      ComputeResult(final_activity, confidence_map, meta, durations);
  LogTotal(total.ElapsedSeconds(), n);
  return result;
}

std::vector<FloatMatrix> OfflineSpeakerDiarizationPyannoteImpl::RunSpeakerSegmentationModel(
    const float *audio, int32_t n) const {
  // No windows are made, and Process returns an empty result.
  if (n <= 0) {
    TRELVO_LOGE("number of audio samples is %d (<= 0). Please provide a positive number", n);
    return {};
  }
  const int32_t window_size = segmentation_model_.GetModelMetaData().window_size;
  std::vector<FloatMatrix> scores;
  std::vector<float> padded;
  for (const WindowSpan &w :
       SplitIntoWindows(n, window_size, segmentation_model_.GetModelMetaData().window_shift)) {
    const float *samples = audio + w.start;
    // A short last window is copied into a buffer of window_size zeros, so the model always gets
    // window_size samples. For example, with 160000-sample windows and 40000 samples left, 120000
    // zeros follow them. assign zeroes the reused buffer each time.
    if (w.num_samples < window_size) {
      padded.assign(window_size, 0.0f);
      std::copy(samples, samples + w.num_samples, padded.begin());
      samples = padded.data();
    }
    scores.push_back(RunWindow(samples));
    // Each window must give as many frames as the first; a mismatch ends the process.
    if (scores.back().rows() != scores.front().rows()) {
      TRELVO_FATAL("The segmentation model gave %d frames for one window and %d for another",
                   static_cast<int32_t>(scores.front().rows()),
                   static_cast<int32_t>(scores.back().rows()));
    }
  }
  return scores;
}

FloatMatrix OfflineSpeakerDiarizationPyannoteImpl::RunWindow(const float *samples) const {
  const PyannoteSegmentationMetaData &meta = segmentation_model_.GetModelMetaData();
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 3> shape = {1, 1, meta.window_size};
  // The model only reads its input, so the samples are wrapped without a copy.
  Ort::Value x = Ort::Value::CreateTensor(memory, const_cast<float *>(samples), meta.window_size,
                                          shape.data(), shape.size());
  const Ort::Value y = segmentation_model_.Forward(std::move(x));
  const std::vector<int64_t> y_shape = y.GetTensorTypeAndShapeInfo().GetShape();
  CheckWindowOutput(y_shape);
  // Turning the Map into a FloatMatrix copies the data, so the result outlives y's buffer.
  return Eigen::Map<const FloatMatrix>(y.GetTensorData<float>(), y_shape[1], y_shape[2]);
}

void OfflineSpeakerDiarizationPyannoteImpl::CheckWindowOutput(
    const std::vector<int64_t> &shape) const {
  const PyannoteSegmentationMetaData &meta = segmentation_model_.GetModelMetaData();
  // Zero frames pass, but more than MaxFramesPerWindow frames or a class count other than
  // num_classes ends the process.
  const int32_t max_frames = MaxFramesPerWindow(meta);
  const bool ok = shape.size() == 3 && shape[0] == 1 && shape[2] == meta.num_classes &&
                  shape[1] >= 0 && shape[1] <= max_frames;
  if (!ok) {
    std::string dims;
    for (const int64_t d : shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
    TRELVO_FATAL(
        "The segmentation model gave an output of shape [%s]; its metadata needs [1, frames, "
        "%d] with at most %d frames",
        dims.c_str(), meta.num_classes, max_frames);
  }
}

OfflineSpeakerDiarizationPyannoteImpl::Embeddings
OfflineSpeakerDiarizationPyannoteImpl::ComputeEmbeddings(
    const float *audio, int32_t n, const SpeakerRegions &regions,
    const OfflineSpeakerDiarizationProgressCallback &callback, void *arg) const {
  const int32_t sample_rate = segmentation_model_.GetModelMetaData().sample_rate;
  const int32_t dim = embedding_extractor_->Dim();
  const int32_t num_regions = static_cast<int32_t>(regions.ranges.size());

  Embeddings out;
  // One row is allocated per region up front; the rows are shrunk at the end to the k finite
  // embeddings.
  out.rows.resize(num_regions, dim);
  int32_t k = 0;
  for (int32_t i = 0; i < num_regions; ++i) {
    // Each region gets a fresh stream fed with all of its ranges in order, giving one embedding
    // per region.
    std::unique_ptr<OnlineStream> stream = embedding_extractor_->CreateStream();
    for (const SampleRange &r : regions.ranges[i]) {
      // Ranges are clipped at n: [9000, 12000) with n = 10000 feeds 1000 samples, and a range
      // starting at or past n is skipped.
      const int32_t count = std::min(r.second, n) - r.first;
      if (count <= 0) continue;
      stream->AcceptWaveform(sample_rate, audio + r.first, count);
    }
    stream->InputFinished();
    if (!embedding_extractor_->IsReady(stream.get())) {
      TRELVO_FATAL(
          "This segment is too short, which should not happen since we have already filtered "
          "short segments");
    }
    const std::vector<float> embedding = embedding_extractor_->Compute(stream.get());
    if (static_cast<int32_t>(embedding.size()) != dim) {
      TRELVO_FATAL("The speaker embedding model gave %d values; its output_dim is %d",
                   static_cast<int32_t>(embedding.size()), dim);
    }
    // A NaN or infinite value would make the clustering distances NaN.
    if (AllFinite(embedding)) {
      // Finite embeddings are packed at row k, not i; valid_indexes[k] = i records which region
      // each came from.
      std::copy(embedding.begin(), embedding.end(), out.rows.row(k).data());
      ++k;
      out.valid_indexes.push_back(i);
    }
    // Progress counts every region, kept or dropped, from 1 to num_regions.
    if (callback) callback(i + 1, num_regions, arg);
  }
  // conservativeResize keeps the values of the first k rows, which a plain resize would not.
  if (k < num_regions) out.rows.conservativeResize(k, dim);
  return out;
}

void OfflineSpeakerDiarizationPyannoteImpl::LogTotal(double total_seconds, int32_t n) const {
  if (!config_.segmentation.debug) return;
  // Audio length is n over the sample rate, so 160000 samples at 16000 Hz is 10 s; RTF is the
  // total time divided by it.
  const float audio_seconds = static_cast<float>(n) / SampleRate();
  TRELVO_LOGE("OfflineSpeakerDiarization: total %.3f s, audio %.3f s, RTF %.3f", total_seconds,
              audio_seconds, total_seconds / audio_seconds);
}

}  // namespace trelvo
