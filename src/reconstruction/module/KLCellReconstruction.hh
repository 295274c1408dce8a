#ifndef NEBU_RECONSTRUCTION_MODULE_KLCELLRECONSTRUCTION_HH
#define NEBU_RECONSTRUCTION_MODULE_KLCELLRECONSTRUCTION_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <string>

#include <json/json.h>

#include "framework/module/MapBase.hh"
#include "reconstruction/module/KLDocumentReconstructor.hh"

namespace NEBU {

// The reconstruction of the KL cells from the digits: the framework's map
// module after the digitizer. The map base hands it each spill from Python
// as a document; all it does with one is KLDocumentReconstructor's.
class KLCellReconstruction : public MapBase<Json::Value> {
 public:
  KLCellReconstruction() : MapBase<Json::Value>("KLCellReconstruction") {}

  void _birth(const std::string& config_text) override { _reconstruction.birth(config_text); }
  void _death() override { _reconstruction.death(); }
  void _process(Json::Value* document) const override { _reconstruction._process(document); }

  const KLCellReconstructor& reconstructor() const { return _reconstruction.reconstructor(); }

 private:
  KLDocumentReconstructor _reconstruction;
};

}  // namespace NEBU

#endif
