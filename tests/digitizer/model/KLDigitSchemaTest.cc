// The digit's schema against the digitizer's README: its Output table lists
// the schema's members in the schema's order, says "only with" of exactly
// those that a readout effect adds, and gives the truth link's members.
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digitizer/model/KLDigitSchema.hh"

namespace NEBU {
namespace test {
namespace {

const std::string kReadme = ARDONEL_SHARE_DIR "/../src/digitizer/README.md";

struct Row {
  std::vector<std::string> names;
  std::string type;
  std::string meaning;
};

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> found;
  std::size_t start = 1;
  for (std::size_t bar = line.find('|', start); bar != std::string::npos;
       start = bar + 1, bar = line.find('|', start)) {
    const std::size_t first = line.find_first_not_of(' ', start);
    const std::size_t last = line.find_last_not_of(' ', bar - 1);
    found.push_back(first < bar ? line.substr(first, last + 1 - first) : "");
  }
  return found;
}

// "`charge_pm`, `charge_mm`" as its two names.
std::vector<std::string> names(const std::string& cell) {
  std::vector<std::string> found;
  for (std::size_t start = 0; start < cell.size();) {
    const std::size_t end = std::min(cell.find(", ", start), cell.size());
    found.push_back(cell.substr(start + 1, end - start - 2));
    start = end + 2;
  }
  return found;
}

std::vector<Row> output_rows() {
  std::ifstream readme(kReadme);
  std::string line;
  while (std::getline(readme, line) && line != "| Member | Type | Meaning |") continue;
  std::getline(readme, line);
  std::vector<Row> rows;
  while (std::getline(readme, line) && !line.empty() && line[0] == '|') {
    const std::vector<std::string> row = cells(line);
    rows.push_back(Row{names(row.at(0)), row.at(1), row.at(2)});
  }
  return rows;
}

TEST(KLDigitSchema, TheReadmesOutputTableListsTheMembersInOrder) {
  std::vector<std::string> documented;
  std::vector<std::string> only_with;
  for (const Row& row : output_rows()) {
    documented.insert(documented.end(), row.names.begin(), row.names.end());
    if (row.meaning.find("only with") != std::string::npos)
      only_with.insert(only_with.end(), row.names.begin(), row.names.end());
  }
  std::vector<std::string> members;
  std::vector<std::string> added;
  for (const auto& member : KLDigitSchema::kMembers) {
    members.emplace_back(member.name);
    if (member.presence != KLDigitSchema::Presence::kAlways) added.emplace_back(member.name);
  }
  EXPECT_EQ(documented, members);
  EXPECT_EQ(only_with, added);
}

TEST(KLDigitSchema, TheReadmeGivesTheTruthLinksMembers) {
  std::string links_type;
  for (const Row& row : output_rows())
    if (row.names == std::vector<std::string>{"hits"}) links_type = row.type;
  std::string expected = "array of `{";
  for (const auto& member : KLDigitSchema::kLinkMembers)
    expected += (expected.back() == '{' ? "\"" : ", \"") + std::string(member.name) + "\": integer";
  EXPECT_EQ(links_type, expected + "}`");
}

}  // namespace
}  // namespace test
}  // namespace NEBU
