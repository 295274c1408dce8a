/*
 * Checks that Data owns the Spill it is given and that copying or assigning a Data gives it a
 * Spill of its own. A changed copy must leave the original as it was.
 */
#include "framework/library/Data.hh"

#include <gtest/gtest.h>

namespace NEBU {
namespace {

// The caller receives a bare pointer and has to hand it to a Data, which takes over ownership.
Spill* spill_with_one_hit() {
  KLHit hit;
  hit.cell = 4;
  hit.energy_deposited = 2.5;
  MCEvent event;
  event.kl_hits.push_back(hit);
  Spill* spill = new Spill();
  spill->SetRunNumber(7);
  spill->SetMCEvents({event});
  return spill;
}

TEST(DataTest, OwnsItsSpillAndStartsWithout) {
  Data data;
  EXPECT_EQ(nullptr, data.GetSpill());
  Spill* spill = spill_with_one_hit();
  data.SetSpill(spill);
  EXPECT_EQ(spill, data.GetSpill());
  data.SetSpill(nullptr);
  EXPECT_EQ(nullptr, data.GetSpill());
}

TEST(DataTest, CopiesAreDeep) {
  Data original;
  original.SetSpill(spill_with_one_hit());
  Data copy(original);
  ASSERT_NE(nullptr, copy.GetSpill());
  EXPECT_NE(original.GetSpill(), copy.GetSpill());
  copy.GetSpill()->SetRunNumber(8);
  copy.GetSpill()->SetMCEvents({});
  EXPECT_EQ(7, original.GetSpill()->GetRunNumber());
  ASSERT_NE(nullptr, original.GetSpill()->GetMCEvents());
  ASSERT_EQ(1u, original.GetSpill()->GetMCEvents()->size());
  EXPECT_EQ(4, (*original.GetSpill()->GetMCEvents())[0].kl_hits[0].cell);

  Data assigned;
  assigned = original;
  EXPECT_NE(original.GetSpill(), assigned.GetSpill());
  EXPECT_EQ(7, assigned.GetSpill()->GetRunNumber());
  // The reference makes this a self-assignment, where deleting the old spill before copying it
  // would lose the data.
  Data& same = assigned;
  assigned = same;
  EXPECT_EQ(7, assigned.GetSpill()->GetRunNumber());
  assigned = Data();
  EXPECT_EQ(nullptr, assigned.GetSpill());
  EXPECT_EQ(nullptr, Data(Data()).GetSpill());
}

TEST(SpillTest, HasNoSimulatedEventsUntilGivenSome) {
  Spill spill;
  EXPECT_EQ(nullptr, spill.GetMCEvents());
  // An empty list still counts as given, so the pointer is no longer null.
  spill.SetMCEvents({});
  ASSERT_NE(nullptr, spill.GetMCEvents());
  EXPECT_TRUE(spill.GetMCEvents()->empty());
}

}  // namespace
}  // namespace NEBU
