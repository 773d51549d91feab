/*
 * Brings the module connection up and down around two background readers. Connecting runs in a
 * fixed order: link, control mode, version, table, language, and only then the readers; a failure
 * in the first three undoes what was already done and returns false. Disconnecting stops the
 * readers before the module leaves control mode. The pending count rises with each request made
 * here and is lowered by PassFinished.
 */
#include "programdata.h"

namespace zv {

// Members are built in declaration order, so progress_ must stay declared before module_, which
// receives its address.
CProgramData::CProgramData(CAppSettings* settings, ModuleUi* ui)
    : settings_(settings), module_(settings, &progress_, ui), groupReader_(this), commandReader_(this) {}

CProgramData::~CProgramData() {
  groupReader_.Stop();
  commandReader_.Stop();
}

void CProgramData::SetPassFinished(std::function<void()> notify) {
  groupReader_.SetNotify(notify);
  commandReader_.SetNotify(notify);
}

bool CProgramData::ConnectModule(const std::function<void()>& groupsReady, int selectedRow) {
  if (connected_) return true;
  if (!module_.Connect()) return false;
  versionId_ = -1;
  connected_ = true;
  if (!module_.EnterControlMode()) {
    connected_ = false;
    module_.Disconnect();
    return false;
  }
  int id = -1;
  if (!module_.ReadVersionId(&id)) {
    connected_ = false;
    module_.LeaveControlMode();
    module_.Disconnect();
    return false;
  }
  versionId_ = id;
  module_.SetTimeout(5);
  table_.SetVersionFlags(versionId_);
  table_.Reset(false);
  if (table_.HasGrammars()) table_.ReadGrammarCount(module_);
  if (groupsReady) groupsReady();
  if (versionId_ >= 0) {
    int language = 0;
    if (!module_.LoadLanguage(&language)) language = 0;
    // A language the module's menu does not offer (never stored, or stored
    // by another connection) would name no label list.
    if (language < 0 || language >= CommandLanguageCount(versionId_)) language = 0;
    language_ = language;
    module_.SetLanguage(language_);
    table_.LoadBuiltinLabels(language_);
  }
  pending_ = 0;
  groupReader_.Start();
  commandReader_.Start();
  // Counted before the request goes out, so a pass that ends quickly finds itself already counted.
  ++pending_;
  groupReader_.Request();
  if (selectedRow >= 0) RequestCommands(selectedRow);
  return true;
}

bool CProgramData::ChangeCommandLanguage(int language) {
  if (!connected_ || language < 0 || language >= CommandLanguageCount(versionId_)) return false;
  // The module decides first; a refusal leaves language_ and the labels as they were.
  if (!module_.SetLanguage(language)) return false;
  language_ = language;
  table_.LoadBuiltinLabels(language_);
  return true;
}

void CProgramData::RequestCommands(int row) {
  ++pending_;
  commandReader_.Request(row);
}

void CProgramData::DisconnectModule(const std::function<void()>& pump) {
  if (!connected_) return;
  // Cleared before waiting for the readers, so a second call made from pump returns at once.
  connected_ = false;
  groupReader_.Stop(pump);
  commandReader_.Stop(pump);
  module_.SetTimeout(-1);
  module_.LeaveControlMode();
  module_.Disconnect();
}

}  // namespace zv
