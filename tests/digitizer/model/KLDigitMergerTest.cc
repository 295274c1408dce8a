// The one-pass merge of an event's per-PMT digits into groups per cell and
// PMT: which records open or join a group, the order of the groups, sums at
// the int limit, and a merger that serves events of every size in turn.
#include "digitizer/model/KLDigitMerger.hh"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace NEBU {
namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

struct Record {
  int cell;
  int pmt;
  int npe;
  bool used = false;
};

// The records of one event, read as the merger reads them.
class Records {
 public:
  explicit Records(std::vector<Record> records) : _records(std::move(records)) {}

  std::size_t size() const { return _records.size(); }
  bool is_used(std::size_t index) const { return _records[index].used; }
  int cell(std::size_t index) const { return _records[index].cell; }
  int pmt(std::size_t index) const { return _records[index].pmt; }
  int npe(std::size_t index) const { return _records[index].npe; }

 private:
  std::vector<Record> _records;
};

// A group as text, so that a failure shows every group of the event.
std::string describe(std::size_t first, int cell, int pmt, int npe) {
  return "record " + std::to_string(first) + ": cell " + std::to_string(cell) + " pmt " +
         std::to_string(pmt) + " npe " + std::to_string(npe);
}

std::vector<std::string> describe(const std::vector<KLDigitMerger::Group>& groups) {
  std::vector<std::string> texts;
  texts.reserve(groups.size());
  for (const KLDigitMerger::Group& group : groups)
    texts.push_back(describe(group.first, group.cell, group.pmt, group.npe));
  return texts;
}

std::vector<std::string> merged(KLDigitMerger& merger, std::vector<Record> records) {
  Records event(std::move(records));
  return describe(merger.merge(event));
}

TEST(KLDigitMerger, GroupsTheFreeRecordsOfEachCellAndPmt) {
  const struct {
    const char* name;
    std::vector<Record> records;
    std::vector<std::string> groups;
  } cases[] = {
      {"no records", {}, {}},
      {"one record", {{3, 0, 30}}, {describe(0, 3, 0, 30)}},
      {"the two PMTs of a cell are groups of their own",
       {{3, 0, 10}, {3, 1, 5}, {3, 0, 20}},
       {describe(0, 3, 0, 30), describe(1, 3, 1, 5)}},
      {"groups keep the order of their first records, not of cells",
       {{9, 1, 1}, {2, 0, 2}, {9, 1, 4}, {4, 0, 8}, {2, 0, 16}, {9, 0, 32}},
       {describe(0, 9, 1, 5), describe(1, 2, 0, 18), describe(3, 4, 0, 8), describe(5, 9, 0, 32)}},
      {"negative cells are cells like any other",
       {{-1, 0, 4}, {-2, 0, 6}, {-1, 0, 1}, {-1, 1, 2}, {kIntMin, 0, 3}, {kIntMin, 0, 3}},
       {describe(0, -1, 0, 5), describe(1, -2, 0, 6), describe(3, -1, 1, 2),
        describe(4, kIntMin, 0, 6)}},
      {"cell -1 of PMT 0 is not cell 0 of PMT -1",
       {{-1, 0, 1}, {0, -1, 2}, {0, 0, 4}},
       {describe(0, -1, 0, 1), describe(1, 0, -1, 2), describe(2, 0, 0, 4)}},
      // Every third cell crowds one run of the merger's table, so that PMT 1
      // of cell 3 is looked for past the group of its PMT 0.
      {"the two PMTs of a cell stay apart in a crowded table",
       {{3, 0, 1},
        {6, 0, 1},
        {9, 0, 1},
        {12, 0, 1},
        {15, 0, 1},
        {18, 0, 1},
        {21, 0, 1},
        {24, 0, 1},
        {3, 1, 2}},
       {describe(0, 3, 0, 1), describe(1, 6, 0, 1), describe(2, 9, 0, 1), describe(3, 12, 0, 1),
        describe(4, 15, 0, 1), describe(5, 18, 0, 1), describe(6, 21, 0, 1), describe(7, 24, 0, 1),
        describe(8, 3, 1, 2)}},
      {"a used record neither opens a group nor adds to one",
       {{5, 0, 100, true}, {5, 0, 7}, {5, 0, 50, true}, {5, 0, 3}},
       {describe(1, 5, 0, 10)}},
      {"a channel with only used records has no group",
       {{6, 1, 40, true}, {7, 0, 2}, {6, 1, 40, true}},
       {describe(1, 7, 0, 2)}},
      {"only used records", {{1, 0, 1, true}, {2, 1, 1, true}}, {}},
  };
  KLDigitMerger merger;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(test_case.groups, merged(merger, test_case.records));
  }
}

TEST(KLDigitMerger, ASumHeldAtTheIntLimitStaysThere) {
  const struct {
    const char* name;
    std::vector<Record> records;
    std::vector<std::string> groups;
  } cases[] = {
      {"a sum that reaches the limit exactly",
       {{1, 0, kIntMax - 1}, {1, 0, 1}},
       {describe(0, 1, 0, kIntMax)}},
      {"a sum one past the limit", {{1, 0, kIntMax}, {1, 0, 1}}, {describe(0, 1, 0, kIntMax)}},
      {"a sum of many records far past the limit",
       {{1, 0, kIntMax}, {1, 0, kIntMax}, {1, 0, kIntMax}, {2, 0, 1}},
       {describe(0, 1, 0, kIntMax), describe(3, 2, 0, 1)}},
      {"a sum past the lower limit", {{1, 1, kIntMin}, {1, 1, -1}}, {describe(0, 1, 1, kIntMin)}},
  };
  KLDigitMerger merger;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(test_case.groups, merged(merger, test_case.records));
  }
}

// The groups as a scan of the records for each free record gives them: the
// record opens a group unless an earlier one took it, and takes every later
// free record of its cell and PMT.
std::vector<std::string> scanned_groups(const std::vector<Record>& records) {
  std::vector<bool> taken(records.size(), false);
  std::vector<std::string> groups;
  for (std::size_t first = 0; first < records.size(); ++first) {
    if (records[first].used || taken[first]) continue;
    int npe = records[first].npe;
    for (std::size_t other = first + 1; other < records.size(); ++other) {
      const Record& record = records[other];
      if (record.used || taken[other] || record.cell != records[first].cell ||
          record.pmt != records[first].pmt)
        continue;
      npe += record.npe;
      taken[other] = true;
    }
    groups.push_back(describe(first, records[first].cell, records[first].pmt, npe));
  }
  return groups;
}

// A random event: both PMTs of a few distinct cells, some of them hit twice,
// in random order, a few records used.
std::vector<Record> random_event(std::mt19937& engine) {
  std::uniform_int_distribution<int> cell_count(1, 12);
  std::uniform_int_distribution<int> cell(-200, 200);
  std::uniform_int_distribution<int> npe(0, 1000);
  std::bernoulli_distribution hit_again(0.3);
  std::bernoulli_distribution used(0.2);
  std::vector<int> cells;
  for (int count = cell_count(engine); static_cast<int>(cells.size()) < count;) {
    const int candidate = cell(engine);
    if (std::find(cells.begin(), cells.end(), candidate) == cells.end()) cells.push_back(candidate);
  }
  std::vector<Record> records;
  for (int cell_number : cells)
    for (int pmt = 0; pmt < 2; ++pmt)
      for (bool again = true; again; again = hit_again(engine))
        records.push_back({cell_number, pmt, npe(engine), used(engine)});
  std::shuffle(records.begin(), records.end(), engine);
  return records;
}

TEST(KLDigitMerger, MergesRandomEventsAsAScanOfTheRecordsDoes) {
  // The sums stay far from the int limit, where the scan would wrap.
  std::mt19937 engine(20240611);
  KLDigitMerger merger;
  for (int event = 0; event < 5000; ++event) {
    const std::vector<Record> records = random_event(engine);
    SCOPED_TRACE("event " + std::to_string(event));
    ASSERT_EQ(scanned_groups(records), merged(merger, records));
  }
}

TEST(KLDigitMerger, EachGroupChainsItsFreeRecordsInRecordOrder) {
  std::mt19937 engine(7041);
  KLDigitMerger merger;
  for (int event = 0; event < 2000; ++event) {
    const std::vector<Record> records = random_event(engine);
    SCOPED_TRACE("event " + std::to_string(event));
    Records view(records);
    for (const KLDigitMerger::Group& group : merger.merge(view)) {
      std::vector<std::size_t> expected;
      for (std::size_t index = 0; index < records.size(); ++index)
        if (!records[index].used && records[index].cell == group.cell &&
            records[index].pmt == group.pmt)
          expected.push_back(index);
      std::vector<std::size_t> chained;
      for (std::size_t index = group.first; index != KLDigitMerger::kEnd;
           index = merger.next(index))
        chained.push_back(index);
      ASSERT_EQ(chained, expected);
      ASSERT_EQ(group.last, expected.back());
    }
  }
}

// Channel n is PMT n % 2 of a cell, cells 7 apart on both sides of zero.
int channel_cell(int channel) { return (channel / 2) * 7 - 3000; }

// `channels` distinct channels, each hit twice: first in channel order with
// npe = channel + 1, then in reverse order with npe 1.
std::vector<Record> twice_hit_channels(int channels) {
  std::vector<Record> records;
  records.reserve(2 * static_cast<std::size_t>(channels));
  for (int channel = 0; channel < channels; ++channel)
    records.push_back({channel_cell(channel), channel % 2, channel + 1});
  for (int channel = channels - 1; channel >= 0; --channel)
    records.push_back({channel_cell(channel), channel % 2, 1});
  return records;
}

std::vector<std::string> twice_hit_groups(int channels) {
  std::vector<std::string> groups;
  groups.reserve(static_cast<std::size_t>(channels));
  for (int channel = 0; channel < channels; ++channel)
    groups.push_back(describe(channel, channel_cell(channel), channel % 2, channel + 2));
  return groups;
}

TEST(KLDigitMerger, OneMergerServesEventsThatGrowAndShrink) {
  KLDigitMerger merger;
  std::vector<int> sizes;
  for (int channels = 0; channels <= 40; ++channels) sizes.push_back(channels);
  sizes.push_back(5000);
  for (int channels = 40; channels >= 0; --channels) sizes.push_back(channels);
  for (int channels : sizes) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    EXPECT_EQ(twice_hit_groups(channels), merged(merger, twice_hit_channels(channels)));
  }
}

TEST(KLDigitMerger, AnEventAfterALargerOneSeesNothingOfIt) {
  KLDigitMerger merger;
  merged(merger, twice_hit_channels(3000));
  // Channels of the large event again, and one it did not have.
  EXPECT_EQ((std::vector<std::string>{describe(0, -3000, 1, 5), describe(1, 4000, 0, 2),
                                      describe(2, -2993, 0, 3)}),
            merged(merger, {{-3000, 1, 5}, {4000, 0, 2}, {-2993, 0, 3}}));
}

}  // namespace
}  // namespace NEBU
