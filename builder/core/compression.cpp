/*
 * Keeps the compression options form consistent as a plain model. ShowTarget has the lists
 * refilled and then applies the defaults, which end by fitting the option controls to the selected
 * method and target family. All of this works on the builder's one compressionForm, whose method
 * list must be filled before a default can be found.
 */
#include "compression.h"

#include "builder.h"
#include "labels.h"
#include "methods.h"

namespace builder {

namespace {

void LoadForm(Builder& b) {
  if (b.compressionForm.loaded) return;
  // Set before the call, so a nested LoadForm would return at once.
  b.compressionForm.loaded = true;
  b.processing.ListBoxSetup();
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void SelectFirst(ComboState& combo) {
  if (!combo.entries.empty()) combo.selected = 0;
}

}  // namespace

void FillMethodList(CompressionForm& f, int target) {
  f.methods.clear();
  f.selectedMethod = -1;
  for (const MethodRow& m : MethodCatalogue(target)) f.methods.push_back({m.text, m.kind});
  for (ComboState* c : {&f.dynRange, &f.preemphasis, &f.deemphasis}) {
    c->entries = {"None", "Medium", "Max"};
    c->selected = -1;
  }
}

std::string CompressionTypeText(const std::string& cmpType, int cmpRate) {
  std::string text = cmpType == "4-BIT" ? "4-BIT ADPCM" : cmpType == "8-BIT" ? "8-BIT PCM" : cmpType;
  // Any rate other than 9300 and 16000 reads as 8K. "QZH-4" at 9300 becomes "QZH-4  9.3K", then
  // "QZ-4  9.3K".
  text += cmpRate == 9300 ? "  9.3K" : cmpRate == 16000 ? "  16K" : "  8K";
  if (StartsWith(text, "QZH")) text.replace(0, 3, "QZ");
  return text;
}

bool SetDefaultCompression(Builder& b) {
  LoadForm(b);
  CompressionForm& f = b.compressionForm;
  int method = -1;
  // The search comes before any option is changed, so a failure leaves the choices alone.
  for (size_t i = 0; i < f.methods.size(); ++i) {
    if (StartsWith(f.methods[i].text, "QZH-6") || StartsWith(f.methods[i].text, "QZ-6")) {
      method = static_cast<int>(i);
      break;
    }
  }
  if (method < 0) return false;
  SelectFirst(f.dynRange);
  SelectFirst(f.deemphasis);
  SelectFirst(f.preemphasis);
  f.postFilter.value = true;
  f.silence.value = true;
  // Must precede the update, which reads the kind through this index.
  f.selectedMethod = method;
  UpdateCompressionControls(b);
  return true;
}

void UpdateCompressionControls(Builder& b) {
  CompressionForm& f = b.compressionForm;
  if (f.selectedMethod < 0 || f.selectedMethod >= static_cast<int>(f.methods.size())) return;
  int kind = f.methods[f.selectedMethod].kind;
  bool ostrel = IsOstrelTarget(b.st);
  bool pcm = kind == kMethodPCM;
  f.preemphasis.enabled = pcm;
  f.deemphasis.enabled = pcm;
  f.preemphasisTitle.enabled = pcm;
  f.deemphasisTitle.enabled = pcm;
  // Only availability changes here; a ticked box keeps its value while disabled or hidden.
  f.postFilter.enabled = ostrel && kind != kMethodPCM && kind != kMethodQZP;
  f.postFilter.visible = ostrel;
  f.silence.enabled = kind != kMethodQZP;
  f.normalize.enabled = kind == kMethodQZP;
}

void PlayAlertSound(Builder& b) { b.ui.Bar().PlaySystemSound("SystemAsterisk", 1); }

void ShowTarget(Builder& b) {
  b.ui.Main().SetTargetText(b.st.Project.Target == kKelvane ? "Target: Kelvane4" : "Target: Tolvar");
  // Marked loaded first, so SetDefaultCompression does not fill the lists a second time.
  b.compressionForm.loaded = true;
  b.processing.ListBoxSetup();
  SetDefaultCompression(b);
}

}  // namespace builder
