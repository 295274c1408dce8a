/*
 * Checks how VorlModule turns a JSON geometry file into a tree of modules, and how that tree
 * answers questions. The fixture gives each test its own folder; a test writes a file there,
 * builds the root module from its path and then walks daughters, reads typed properties or
 * searches by property value. Faulty files must make the constructor throw an Exception whose
 * message leads the reader to the file, the module and the property. Modules are reached through
 * references and pointers into the tree, so the root has to outlive them.
 */
#include "framework/library/VorlModule.hh"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/library/Exception.hh"

namespace NEBU {
namespace {

// A private folder of geometry files, removed after each test.
class GeometryFiles : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in the buffer it is given, so the pattern must be a
  // modifiable string, and it holds the real folder name only after the call. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorl-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    _folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(_folder); }

  std::string write(const std::string& name, const std::string& text) const {
    std::string path = (_folder / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a module can read it. Writing a std::string also keeps an embedded NUL, which
    // one of the refused files relies on.
    std::ofstream(path) << text;
    return path;
  }
  std::string folder() const { return _folder.string(); }

 private:
  std::filesystem::path _folder;
};

// Shared by several tests, which depend on its details: the order of the modules, "Cell" as 3 in
// one module and 3.0 in another, a module without a position and a last one without a name.
const char* const kGeometry = R"({
  "name": "KL",
  "position": [0.0, 0.0, 10.0],
  "properties": {"SensitiveDetector": "KLMother"},
  "modules": [
    {"name": "KLRow0", "position": [0, 100, 0], "modules": [
      {"name": "KLCell3", "position": [5.0, 30.0, 0.0],
       "properties": {"SensitiveDetector": "KL", "Cell": 3,
                      "Pmt1Pos": [-500.0, 0.0, 0.0], "Pmt2Pos": [500, 0, 0]}},
      {"name": "KLCell4", "position": [5.0, 60.0, 0.0],
       "properties": {"SensitiveDetector": "KL", "Cell": 3.0, "Spare": true}}
    ]},
    {"name": "KLCell9", "properties": {"SensitiveDetector": "KL", "Cell": 9}},
    {"properties": {"SensitiveDetector": "KL"}}
  ]
})";

std::vector<std::string> names(const std::vector<const VorlModule*>& modules) {
  std::vector<std::string> result;
  result.reserve(modules.size());
  for (const VorlModule* module : modules) result.push_back(module->name());
  return result;
}

// A chain of `levels` modules, each the only daughter of the one before.
std::string nested_modules(int levels) {
  // Each level adds an object and its "modules" array, and the innermost {} adds one more object,
  // so n levels nest 2n + 1 deep in JSON and give n + 1 modules.
  std::string text;
  for (int level = 0; level < levels; ++level) text += R"({"name": "M", "modules": [)";
  text += "{}";
  for (int level = 0; level < levels; ++level) text += "]}";
  return text;
}

TEST_F(GeometryFiles, BuildsTheTreeWithGlobalPositions) {
  const VorlModule root(write("kl.json", kGeometry));
  EXPECT_EQ("KL", root.name());
  EXPECT_EQ(nullptr, root.mother());
  ASSERT_EQ(3u, root.daughters().size());
  const VorlModule& row = *root.daughters()[0];
  ASSERT_EQ(2u, row.daughters().size());
  const VorlModule& cell3 = *row.daughters()[0];
  // Addresses are compared, not contents: a daughter must point back at the very object that holds
  // it in the tree.
  EXPECT_EQ(&row, cell3.mother());
  EXPECT_EQ(&root, row.mother());
  EXPECT_EQ(CLHEP::Hep3Vector(5, 30, 0), cell3.position());
  // Global positions add up the positions along the chain of mothers: x = 5 + 0 + 0, y = 30 + 100
  // + 0, z = 0 + 0 + 10.
  EXPECT_EQ(CLHEP::Hep3Vector(5, 130, 10), cell3.globalPosition());
  // KLCell9 gives no position, so its own counts as the origin and only the root's offset remains.
  EXPECT_EQ(CLHEP::Hep3Vector(0, 0, 10), root.daughters()[1]->globalPosition());
  const VorlModule& unnamed = *root.daughters()[2];
  EXPECT_EQ("", unnamed.name());
  EXPECT_EQ(CLHEP::Hep3Vector(), unnamed.position());
  EXPECT_TRUE(unnamed.daughters().empty());
}

TEST_F(GeometryFiles, PropertiesAreTypedByTheirJsonType) {
  const VorlModule root(write("kl.json", kGeometry));
  const VorlModule& cell3 = *root.daughters()[0]->daughters()[0];
  const VorlModule& cell4 = *root.daughters()[0]->daughters()[1];
  // The types are exclusive: an integer in the file does not also count as a double, so a caller
  // has to ask for the type as written.
  EXPECT_TRUE(cell3.propertyExists("Cell", "int"));
  EXPECT_FALSE(cell3.propertyExists("Cell", "double"));
  EXPECT_EQ(3, cell3.propertyInt("Cell"));
  EXPECT_EQ(CLHEP::Hep3Vector(-500, 0, 0), cell3.propertyHep3Vector("Pmt1Pos"));
  // This array is written with integers in the file, the one above with reals; both are read as
  // vectors.
  EXPECT_EQ(CLHEP::Hep3Vector(500, 0, 0), cell3.propertyHep3Vector("Pmt2Pos"));
  EXPECT_TRUE(cell3.propertyExists("Pmt2Pos", "Hep3Vector"));
  EXPECT_EQ("KL", cell3.propertyString("SensitiveDetector"));
  // 3.0 is a real: never a cell number.
  EXPECT_FALSE(cell4.propertyExists("Cell", "int"));
  EXPECT_TRUE(cell4.propertyExists("Cell", "double"));
  EXPECT_EQ(3.0, cell4.propertyDouble("Cell"));
  EXPECT_TRUE(cell4.propertyBool("Spare"));
  EXPECT_FALSE(cell4.propertyExists("Pmt1Pos", "Hep3Vector"));
  // "Spare" does hold a boolean, as the lookup above shows, but this spelling of the type name
  // does not match it.
  EXPECT_FALSE(cell4.propertyExists("Spare", "Bool"));
}

TEST_F(GeometryFiles, LookingUpAMissingOrOtherTypedPropertyNamesModuleAndProperty) {
  const VorlModule root(write("kl.json", kGeometry));
  const VorlModule& cell4 = *root.daughters()[0]->daughters()[1];
  struct Case {
    const char* location;
    // Lambdas without captures convert to plain function pointers, so one table can hold lookups
    // with different return types; the result is dropped because only the exception matters.
    void (*look_up)(const VorlModule&);
    const char* property;
  } cases[] = {
      {"VorlModule::propertyInt", [](const VorlModule& m) { m.propertyInt("Cell"); }, "'Cell'"},
      {"VorlModule::propertyHep3Vector",
       [](const VorlModule& m) { m.propertyHep3Vector("Pmt1Pos"); }, "'Pmt1Pos'"},
      {"VorlModule::propertyString", [](const VorlModule& m) { m.propertyString("Spare"); },
       "'Spare'"},
      {"VorlModule::propertyDouble",
       [](const VorlModule& m) { m.propertyDouble("SensitiveDetector"); }, "'SensitiveDetector'"},
      {"VorlModule::propertyBool", [](const VorlModule& m) { m.propertyBool("Cell"); }, "'Cell'"},
  };
  for (const Case& c : cases) {
    try {
      c.look_up(cell4);
      ADD_FAILURE() << c.location << " did not throw";
    } catch (const Exception& exc) {
      EXPECT_EQ(c.location, exc.GetLocation());
      // The module is named by its path from the root, joined with slashes, so modules of the same
      // name in different branches can be told apart.
      EXPECT_NE(std::string::npos, exc.GetMessage().find("'KL/KLRow0/KLCell4'")) << exc.what();
      EXPECT_NE(std::string::npos, exc.GetMessage().find(c.property)) << exc.what();
    }
  }
}

TEST_F(GeometryFiles, FindsModulesByStringPropertyDepthFirstInFileOrder) {
  const VorlModule root(write("kl.json", kGeometry));
  // KLRow0 is searched to its end before its sibling KLCell9, and the unnamed module comes last.
  // The root is left out here because its own value is "KLMother"; the next check shows that the
  // starting module is searched too.
  EXPECT_EQ((std::vector<std::string>{"KLCell3", "KLCell4", "KLCell9", ""}),
            names(root.findModulesByPropertyString("SensitiveDetector", "KL")));
  EXPECT_EQ(std::vector<std::string>{"KL"},
            names(root.findModulesByPropertyString("SensitiveDetector", "KLMother")));
  EXPECT_EQ((std::vector<std::string>{"KLCell3", "KLCell4"}),
            names(root.daughters()[0]->findModulesByPropertyString("SensitiveDetector", "KL")));
  // Only string properties match.
  EXPECT_TRUE(root.findModulesByPropertyString("Cell", "3").empty());
  EXPECT_TRUE(root.findModulesByPropertyString("SensitiveDetector", "TOF").empty());
}

TEST_F(GeometryFiles, ModulesNestedWithinTheParsersLimitAreRead) {
  // 499 levels nest 2 * 499 + 1 = 999 deep in JSON, just under the limit of 1000. The refused file
  // with 501 levels reaches 1003.
  const VorlModule root(write("deep.json", nested_modules(499)));
  int depth = 0;
  // Follows first daughters until a module has none, which is the innermost {}, so the count
  // equals the number of wrapping levels.
  for (const VorlModule* module = &root; !module->daughters().empty();
       module = module->daughters()[0].get())
    ++depth;
  EXPECT_EQ(499, depth);
}

TEST_F(GeometryFiles, AMinimalFileIsAnUnnamedModuleAtTheOrigin) {
  const VorlModule root(write("empty.json", "{}"));
  EXPECT_EQ("", root.name());
  EXPECT_EQ(CLHEP::Hep3Vector(), root.globalPosition());
  EXPECT_TRUE(root.daughters().empty());
  EXPECT_TRUE(root.findModulesByPropertyString("SensitiveDetector", "KL").empty());
}

TEST_F(GeometryFiles, RefusesBadFilesNamingFileModuleAndProperty) {
  // The files are written while this table is initialised, before the first one is read, so their
  // names must differ. Expected columns count from 1: in {"name": "KL"} ] the object ends at
  // column 14 and the stray bracket is at 16. An unnamed daughter is shown by its index, as in
  // KL/modules[0]/B, and an unnamed root as (root).
  struct Case {
    const char* description;
    std::string path;
    std::vector<std::string> fragments;
  } cases[] = {
      {"missing", folder() + "/absent.json", {"could not be opened"}},
      {"a directory", folder(), {"is a directory"}},
      {"not JSON",
       write("cut.json", "{\"name\": \"KL\",\n  \"modules\": ["),
       {"is not JSON", "Line 2"}},
      {"trailing garbage",
       write("garbage.json", "{\"name\": \"KL\"} ]"),
       {"is not JSON", "Line 1, Column 16"}},
      {"a NUL after the document",
       write("nul.json", std::string("{\"name\": \"KL\"}\0 ]", 17)),
       {"is not JSON", "Line 1, Column 15", "NUL"}},
      // Each module is two levels of JSON: its object and its "modules".
      {"modules nested beyond the parser's limit",
       write("deep.json", nested_modules(501)),
       {"is not JSON", "Exceeded stackLimit in readValue()", "1000"}},
      {"root an array",
       write("array.json", "[{\"name\": \"KL\"}]"),
       {"module '(root)'", "not a JSON object"}},
      {"name not a string", write("name.json", R"({"name": 3})"), {"(root)", "\"name\""}},
      {"position of two numbers",
       write("position.json", R"({"name": "KL", "position": [1, 2]})"),
       {"module 'KL'", "\"position\""}},
      {"position of a string",
       write("position3.json",
             R"({"name": "KL", "modules": [{"name": "A", "position": [1, "2", 3]}]})"),
       {"module 'KL/A'", "\"position\""}},
      {"a property that is an object",
       write(
           "property.json",
           R"({"name": "KL", "modules": [{"name": "KLCell3", "properties": {"Cell": {"v": 3}}}]})"),
       {"module 'KL/KLCell3'", "property 'Cell'"}},
      {"a property of two numbers",
       write("vector.json", R"({"name": "KL", "properties": {"Pmt1Pos": [1.0, 2.0]}})"),
       {"module 'KL'", "property 'Pmt1Pos'"}},
      {"an int property out of range",
       write("range.json", R"({"name": "KL", "properties": {"Cell": 3000000000}})"),
       {"module 'KL'", "property 'Cell'", "range"}},
      {"properties not an object",
       write("properties.json", R"({"name": "KL", "properties": [1]})"),
       {"module 'KL'", "\"properties\""}},
      {"modules not an array",
       write("modules.json", R"({"name": "KL", "modules": {}})"),
       {"module 'KL'", "\"modules\" is not an array"}},
      {"a daughter not an object",
       write("daughter.json", R"({"name": "KL", "modules": [{"name": "A"}, 3]})"),
       {"module 'KL/modules[1]'", "not a JSON object"}},
      {"a fault inside an unnamed daughter",
       write("unnamed.json",
             R"({"name": "KL", "modules": [{"modules": [{"name": "B", "position": 0}]}]})"),
       {"module 'KL/modules[0]/B'", "\"position\""}},
  };
  for (const Case& c : cases) {
    try {
      VorlModule module(c.path);
      // Reached only if the constructor accepted the file; the failure is recorded and the loop
      // goes on to the next case.
      ADD_FAILURE() << c.description << ": no exception";
    } catch (const Exception& exc) {
      // The level and location are the same for all of these files, whether the cause is the file
      // itself, its JSON or its content.
      EXPECT_EQ(Exception::recoverable, exc.GetErrorLevel()) << c.description;
      EXPECT_EQ("VorlModule::VorlModule", exc.GetLocation()) << c.description;
      const std::string& message = exc.GetMessage();
      EXPECT_NE(std::string::npos, message.find("'" + c.path + "'"))
          << c.description << ": " << message;
      // Only fragments are looked for, so the wording around them may change without breaking the
      // test.
      for (const std::string& fragment : c.fragments)
        EXPECT_NE(std::string::npos, message.find(fragment))
            << c.description << ": " << message << " lacks " << fragment;
    }
  }
}

}  // namespace
}  // namespace NEBU
