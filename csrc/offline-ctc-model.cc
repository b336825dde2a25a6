/*
 * Implements the two concrete members of the CTC model interface. ForwardChannelsFirst transposes
 * [N, C, T] features to [N, T, C] and then calls the subclass's Forward. Create builds a concrete
 * model from the first family in the config whose model path is set.
 */
#include "csrc/offline-ctc-model.h"

#include <utility>

#include "csrc/log.h"
#include "csrc/offline-brantel-ctc-model.h"
#include "csrc/offline-dolphin-model.h"
#include "csrc/offline-fire-red-asr-ctc-model.h"
#include "csrc/offline-med-asr-ctc-model.h"
#include "csrc/offline-nemo-enc-dec-ctc-model.h"
#include "csrc/offline-omnilingual-asr-ctc-model.h"
#include "csrc/offline-tdnn-ctc-model.h"
#include "csrc/offline-telespeech-ctc-model.h"
#include "csrc/offline-wenet-ctc-model.h"
#include "csrc/onnx-utils.h"

namespace trelvo {

std::vector<Ort::Value> OfflineCtcModel::ForwardChannelsFirst(Ort::Value features,
                                                              Ort::Value features_length) {
  // The transposed tensor comes from the model's own Allocator(). Lengths pass through unchanged
  // because swapping the axes keeps the frame count: features [2, 80, 300] become [2, 300, 80]
  // with the same two lengths.
  return Forward(SwapLastTwoAxes(Allocator(), &features), std::move(features_length));
}

// The checks run in a fixed order, so the earlier family wins when several are set. For example,
// setting both dolphin and wenet_ctc yields a Dolphin model. telespeech_ctc is tested as a string
// in itself rather than through a model field.
std::unique_ptr<OfflineCtcModel> OfflineCtcModel::Create(const OfflineModelConfig &config) {
  if (!config.dolphin.model.empty()) return std::make_unique<OfflineDolphinModel>(config);
  if (!config.nemo_ctc.model.empty()) return std::make_unique<OfflineNemoEncDecCtcModel>(config);
  if (!config.tdnn.model.empty()) return std::make_unique<OfflineTdnnCtcModel>(config);
  if (!config.brantel_ctc.model.empty()) return std::make_unique<OfflineBrantelCtcModel>(config);
  if (!config.wenet_ctc.model.empty()) return std::make_unique<OfflineWenetCtcModel>(config);
  if (!config.telespeech_ctc.empty()) return std::make_unique<OfflineTeleSpeechCtcModel>(config);
  if (!config.omnilingual.model.empty()) {
    return std::make_unique<OfflineOmnilingualAsrCtcModel>(config);
  }
  if (!config.medasr.model.empty()) return std::make_unique<OfflineMedAsrCtcModel>(config);
  if (!config.fire_red_asr_ctc.model.empty()) {
    return std::make_unique<OfflineFireRedAsrCtcModel>(config);
  }
  // Reached only when every path checked above is empty.
  TRELVO_FATAL("Please specify a CTC model");
}

}  // namespace trelvo
