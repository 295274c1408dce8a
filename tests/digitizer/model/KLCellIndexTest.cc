// The KL cells by number, over small geometry files: which module carries a
// cell, where its PMTs lie in the global frame, and what a cell that is not
// there gives.
#include "digitizer/model/KLCellIndex.hh"

#include <string>
#include <vector>

#include <CLHEP/Vector/ThreeVector.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/library/Exception.hh"
#include "framework/library/VorlModule.hh"
#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

using CLHEP::Hep3Vector;

// A geometry model read from a file of its own, with the index of its KL
// modules in the order the digitizer collects them.
class IndexedGeometry {
 public:
  explicit IndexedGeometry(const std::string& text)
      : _model(_folder.write("geometry.json", text)),
        _index(_model.findModulesByPropertyString("SensitiveDetector", "KL")) {}

  const KLCellIndex& index() const { return _index; }

 private:
  TemporaryFolder _folder;
  VorlModule _model;
  KLCellIndex _index;
};

// A KL cell module whose "Cell" property is `cell` as written, PMTs 500 mm to
// either side along x.
Json::Value cell_module(const std::string& name, const Json::Value& cell,
                        const Hep3Vector& position) {
  Json::Value module = kl_cell(0, position);
  module["name"] = name;
  module["properties"]["Cell"] = cell;
  return module;
}

Json::Value vector_array(double x, double y, double z) {
  Json::Value array(Json::arrayValue);
  array.append(x);
  array.append(y);
  array.append(z);
  return array;
}

TEST(KLCellIndex, TheFirstModuleOfADuplicatedCellWins) {
  const IndexedGeometry geometry(geometry_text({
      cell_module("first", 3, Hep3Vector(0., 30., 0.)),
      cell_module("second", 3, Hep3Vector(0., 60., 0.)),
      cell_module("third", 3, Hep3Vector(0., 90., 0.)),
  }));
  const KLCellIndex::Cell* cell = geometry.index().find(3);
  ASSERT_NE(nullptr, cell);
  EXPECT_EQ(Hep3Vector(-500., 30., 0.), cell->pmt_position(0));
  EXPECT_EQ(Hep3Vector(500., 30., 0.), cell->pmt_position(1));
}

TEST(KLCellIndex, CellNumbersComeInIncreasingOrderEachOnce) {
  const IndexedGeometry geometry(geometry_text({
      cell_module("a", 12, Hep3Vector()),
      cell_module("b", -4, Hep3Vector()),
      cell_module("c", 3, Hep3Vector()),
      cell_module("d", 12, Hep3Vector()),
      cell_module("e", 3.0, Hep3Vector()),
      cell_module("f", 0, Hep3Vector()),
  }));
  // "Cell": 3.0 is no integer cell.
  EXPECT_EQ((std::vector<int>{-4, 0, 3, 12}), geometry.index().cell_numbers());
  EXPECT_EQ(std::vector<int>(), KLCellIndex().cell_numbers());
}

TEST(KLCellIndex, TheFirstModuleIsTheFirstOfADepthFirstWalk) {
  // The nested cell comes first in the file, so first in the module list,
  // though it lies one level deeper than its rival.
  Json::Value row(Json::objectValue);
  row["name"] = "row";
  row["position"] = vector_array(0., 100., 0.);
  row["modules"].append(cell_module("nested", 5, Hep3Vector(0., 10., 0.)));
  const IndexedGeometry geometry(
      geometry_text({row, cell_module("top level", 5, Hep3Vector(0., 20., 0.))}));
  const KLCellIndex::Cell* cell = geometry.index().find(5);
  ASSERT_NE(nullptr, cell);
  EXPECT_EQ(Hep3Vector(-500., 110., 0.), cell->pmt_position(0));
}

TEST(KLCellIndex, ModulesWhoseCellIsNoIntNeverMatch) {
  Json::Value without_cell = cell_module("no cell", 0, Hep3Vector(0., 10., 0.));
  without_cell["properties"].removeMember("Cell");
  const struct {
    const char* name;
    Json::Value module;
  } cases[] = {
      {"a real cell number", cell_module("real", 3.0, Hep3Vector(0., 20., 0.))},
      {"a text cell number", cell_module("text", "3", Hep3Vector(0., 30., 0.))},
      {"a boolean cell", cell_module("boolean", true, Hep3Vector(0., 40., 0.))},
      {"a vector cell", cell_module("vector", vector_array(3., 3., 3.), Hep3Vector(0., 50., 0.))},
      {"no cell at all", without_cell},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Ahead of an integer cell 3 in the module list, the module must not take
    // its place.
    const IndexedGeometry geometry(
        geometry_text({test_case.module, cell_module("int", 3, Hep3Vector(0., 90., 0.))}));
    const KLCellIndex::Cell* cell = geometry.index().find(3);
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ(Hep3Vector(500., 90., 0.), cell->pmt_position(1));
    EXPECT_EQ(nullptr, geometry.index().find(1));
    EXPECT_EQ(nullptr, geometry.index().find(0));
  }
}

TEST(KLCellIndex, PmtPositionsAreTheOffsetsMovedToTheGlobalFrame) {
  Json::Value cell = cell_module("cell", 7, Hep3Vector(5., 30., -2.));
  cell["properties"]["Pmt1Pos"] = vector_array(-400., 1., 0.5);
  cell["properties"]["Pmt2Pos"] = vector_array(600., -1., 0.);
  Json::Value row(Json::objectValue);
  row["name"] = "row";
  row["position"] = vector_array(0., 100., 10.);
  row["modules"].append(cell);
  // Root (1, 2, 3) + row (0, 100, 10) + cell (5, 30, -2) = (6, 132, 11).
  const IndexedGeometry geometry(geometry_text({row}, Hep3Vector(1., 2., 3.)));
  const KLCellIndex::Cell* found = geometry.index().find(7);
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(Hep3Vector(-394., 133., 11.5), found->pmt_position(0));
  EXPECT_EQ(Hep3Vector(606., 131., 11.), found->pmt_position(1));
}

TEST(KLCellIndex, AMissingPmtOffsetFailsAsTheGeometryModelsLookUp) {
  Json::Value cell = cell_module("KLCell2", 2, Hep3Vector(0., 30., 0.));
  cell["properties"].removeMember("Pmt2Pos");
  cell["properties"]["Pmt1Pos"] = "left";
  const IndexedGeometry geometry(geometry_text({cell}));
  const KLCellIndex::Cell* found = geometry.index().find(2);
  ASSERT_NE(nullptr, found);
  for (int pmt = 0; pmt < 2; ++pmt) {
    SCOPED_TRACE("PMT " + std::to_string(pmt));
    EXPECT_THROW(found->pmt_position(pmt), Exception);
  }
}

TEST(KLCellIndex, ACellThatNoModuleCarriesIsNull) {
  const IndexedGeometry geometry(geometry_text({
      cell_module("KLCell0", 0, Hep3Vector(0., 0., 0.)),
      cell_module("KLCell1", 1, Hep3Vector(0., 30., 0.)),
  }));
  for (int cell : {-1, 2, 31, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE("cell " + std::to_string(cell));
    EXPECT_EQ(nullptr, geometry.index().find(cell));
  }
  EXPECT_NE(nullptr, geometry.index().find(0));
  EXPECT_NE(nullptr, geometry.index().find(1));
  EXPECT_EQ(nullptr, KLCellIndex().find(0));
}

TEST(KLCellIndex, SwapExchangesTheCells) {
  const IndexedGeometry geometry(geometry_text({cell_module("KLCell4", 4, Hep3Vector())}));
  KLCellIndex index(geometry.index());
  KLCellIndex empty;
  empty.swap(index);
  EXPECT_EQ(nullptr, index.find(4));
  ASSERT_NE(nullptr, empty.find(4));
  EXPECT_EQ(Hep3Vector(-500., 0., 0.), empty.find(4)->pmt_position(0));
}

}  // namespace
}  // namespace test
}  // namespace NEBU
