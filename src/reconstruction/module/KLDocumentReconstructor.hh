#ifndef NEBU_RECONSTRUCTION_MODULE_KLDOCUMENTRECONSTRUCTOR_HH
#define NEBU_RECONSTRUCTION_MODULE_KLDOCUMENTRECONSTRUCTOR_HH

#include <string>

#include <json/json.h>

#include "digitizer/model/DatacardsKey.hh"
#include "framework/library/ModuleBase.hh"
#include "reconstruction/model/KLCellReconstructor.hh"

namespace NEBU {

// The KL cell reconstruction over Json::Value documents, free of Python:
// all that the map module KLCellReconstruction does with a spill, and what
// its birth reads. The physics is KLCellReconstructor's.
class KLDocumentReconstructor : public ModuleBase {
 public:
  KLDocumentReconstructor();

  void _birth(const std::string& config_text) override;
  void _death() override {}
  // Writes recon_events[i].kl_event.kl_cells.kl beside each kl_digits.kl;
  // a failure leaves the document as it was.
  void _process(Json::Value* document) const;

  const KLCellReconstructor& reconstructor() const { return _reconstructor; }

  static DatacardsKeys datacards_keys();

 private:
  KLCellReconstructor _reconstructor;
};

}  // namespace NEBU

#endif
