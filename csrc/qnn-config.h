// Settings of the Qualcomm QNN runtime carried by several model-family records. They are
// registered, printed and validated like every record, though no model runs through QNN
// in this program (the recognizer factory refuses the provider "qnn").
#ifndef TRELVO_CSRC_QNN_CONFIG_H_
#define TRELVO_CSRC_QNN_CONFIG_H_

#include <string>
#include <utility>
#include <vector>

namespace trelvo {

class ParseOptions;

struct QnnConfig {
  std::string backend_lib;
  std::string context_binary;  // one or more paths separated by commas
  std::string system_lib;
  bool htp_perf_mode = false;

  void Register(ParseOptions *po);
  bool Validate() const;
  std::string ToString() const;
};

// Splits `context_binary` at commas (empty pieces dropped) into `binaries`. When it is
// set, there must be exactly `count` pieces; otherwise logs "For <family> with QNN, you
// should provide <count> context binaries separated by commas<detail>. Given '...'" and
// returns false.
bool ValidateQnnContextBinaries(const std::string &context_binary, int count, const char *family,
                                const char *detail, std::vector<std::string> *binaries);

// The QNN checks shared by the transducer and the Whisper records: the context binaries
// (exactly one per network), else model libraries (*.so) that exist, then the ".bin"
// suffix of the existing binaries, then `qnn`'s own checks. `family` names the record in
// the messages ("offline transducer"), `short_name` in the existence messages
// ("transducer"); `networks` holds (role, path) pairs in order: ("encoder", ...), ...
bool ValidateQnnNetworks(const QnnConfig &qnn, const char *family, const char *short_name,
                         const char *detail,
                         const std::vector<std::pair<std::string, std::string>> &networks);

// Logs "<short_name> <role>: '<path>' does not exist" for the first missing network file.
bool CheckNetworkFiles(const char *short_name,
                       const std::vector<std::pair<std::string, std::string>> &networks);

// First check of the NeMo CTC, Brantel CTC and SenseVoice records: without a context
// binary, `model` must be set (else `provide_message`) and exist (else `missing_prefix`
// followed by "'<model>' does not exist").
bool CheckModelUnlessContextBinary(const std::string &model, const QnnConfig &qnn,
                                   const char *provide_message, const char *missing_prefix);

// Last checks of the same records: a context binary standing in for an empty `model` must
// exist; a QNN model (*.so, *.bin or only a context binary) then needs `qnn`'s own checks.
bool CheckQnnModel(const std::string &model, const QnnConfig &qnn);

// Appends "qnn_config=QnnConfig(...)" to a record's printed fields when a QNN backend is
// set; the records print their QNN settings only then.
void AppendQnnField(const QnnConfig &qnn, std::vector<std::string> *fields);

// Text form of the NeMo CTC and Brantel CTC records: "Class(model=..." then, when a QNN
// backend is set, ", qnn_config=QnnConfig(...), ", and ")".
std::string CtcModelWithQnnText(const char *class_name, const std::string &model,
                                const QnnConfig &qnn);

}  // namespace trelvo

#endif  // TRELVO_CSRC_QNN_CONFIG_H_
