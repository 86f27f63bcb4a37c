// Progress hooks, the scratch pool and the lookup tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "image/FailPoint.h"
#include "image/KyImage.h"
#include "image/LookupTable.h"
#include "image/Progress.h"
#include "image/Scratch.h"

namespace vellicor {
namespace {

int gAnswer = 0;
int Answer() { return gAnswer; }

TEST(Progress, HooksAreOptionalAndAbortLatches) {
  ReportProgress(0.5f);  // nothing installed: nothing happens
  CheckAbort();
  EXPECT_FALSE(AbortRequested());
  SetAbortCallback(Answer);
  for (int answer : {0, 2}) {
    gAnswer = answer;
    CheckAbort();
    EXPECT_FALSE(AbortRequested());
  }
  gAnswer = 1;
  ReportProgress(0.1f);
  EXPECT_TRUE(AbortRequested());
  gAnswer = 0;
  CheckAbort();
  EXPECT_TRUE(AbortRequested());
  SetAbortCallback(nullptr);
}

class ScratchPool : public ::testing::Test {
 protected:
  void SetUp() override { FreeAllScratch(); }
  void TearDown() override { FreeAllScratch(); }
};

TEST_F(ScratchPool, ReusesFittingBuffersAndTakesNewSlotsWhenBusy) {
  float* a = AcquireScratch(10);
  ReleaseScratch(a);
  float* b = AcquireScratch(8);
  EXPECT_EQ(a, b);
  float* c = AcquireScratch(20);
  EXPECT_NE(c, b);
  ReleaseScratch(b);
  ReleaseScratch(c);
}

TEST_F(ScratchPool, GrowsASlotKeepingItsContents) {
  float* a = AcquireScratch(10);
  for (int i = 0; i < 10; ++i) a[i] = static_cast<float>(i);
  ReleaseScratch(a);
  float* grown = AcquireScratch(20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(grown[i], i);
  ReleaseScratch(grown);
  // The grown buffer sits in the first slot: a small request gets it back.
  EXPECT_EQ(AcquireScratch(5), grown);
  ReleaseScratch(grown);
}

TEST_F(ScratchPool, RunsOutAfterThirtyTwoAndIgnoresStrangers) {
  std::vector<float*> held;
  for (int i = 0; i < kScratchSlots; ++i) held.push_back(AcquireScratch(4));
  EXPECT_EQ(AcquireScratch(4), nullptr);
  float stranger = 0;
  ReleaseScratch(&stranger);
  EXPECT_EQ(AcquireScratch(4), nullptr);
  ReleaseScratch(held[3]);
  ReleaseScratch(held[3]);
  EXPECT_EQ(AcquireScratch(4), held[3]);
  for (float* p : held) ReleaseScratch(p);
}

// More floats than the address space has bytes for, at any pointer width.
constexpr size_t kTooManyFloats = std::numeric_limits<size_t>::max() / sizeof(float) + 1;

TEST_F(ScratchPool, ExhaustionThrowsAndLeavesTheSlotFree) {
  EXPECT_THROW(AcquireScratch(kTooManyFloats), KyErr);
  float* a = AcquireScratch(3);
  EXPECT_NE(a, nullptr);
  ReleaseScratch(a);
}

TEST_F(ScratchPool, ScratchBufferBorrowsFromThePoolOrElseTheAllocator) {
  const float* pooled;
  {
    const ScratchBuffer buffer(10);
    pooled = buffer.get();
  }
  EXPECT_EQ(AcquireScratch(10), pooled);  // given back on leaving the scope
  ReleaseScratch(pooled);

  std::vector<float*> held;
  for (int i = 0; i < kScratchSlots; ++i) held.push_back(AcquireScratch(4));
  {
    // Every slot taken: the buffer comes from the allocator, whole and writable.
    const ScratchBuffer spare(1000);
    ASSERT_NE(spare.get(), nullptr);
    for (int i = 0; i < 1000; ++i) spare.get()[i] = static_cast<float>(i);
    EXPECT_EQ(AcquireScratch(4), nullptr);
  }
  for (float* p : held) ReleaseScratch(p);
  EXPECT_NE(ScratchBuffer(0).get(), nullptr);
  EXPECT_THROW(ScratchBuffer{kTooManyFloats}, KyErr);
}

float Identity(float x) { return x; }

TEST(LookupTable, InterpolatesAndPicksNearest) {
  KyLookupTable table(3, 0.0f, 2.0f, Identity);
  EXPECT_FLOAT_EQ(table.Lookup(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(table.Lookup(2.0f), 2.0f);
  EXPECT_FLOAT_EQ(table.LookupNearest(1.4f), 1.0f);
  EXPECT_FLOAT_EQ(table.LookupNearest(1.6f), 2.0f);
  EXPECT_EQ(table.lastIndex, 2.0f);
  EXPECT_EQ(table.scale, 1.0f);
}

// A table that could not get its memory is an error its maker sees, never a table
// without samples that a later lookup reads through; one in caller's storage needs none.
TEST(LookupTable, RefusedMemoryIsAnErrorAndStorageNeedsNone) {
  FailAllocationsFrom(1, true);
  bool threw = false;
  try {
    KyLookupTable table(16, 0.0f, 1.0f, Identity);
  } catch (KyErr e) {
    threw = e == KyErrMemory;
  }
  float storage[3];
  KyLookupTable stored(storage, 3, 0.0f, 2.0f, Identity);
  StopFailingAllocations();
  EXPECT_TRUE(threw);
  EXPECT_EQ(AllocationsRefused(), 1);
  EXPECT_EQ(stored.values, storage);
  EXPECT_FLOAT_EQ(stored.Lookup(1.5f), 1.5f);
}

TEST(LookupTable, DegreeTablesWrapTheAngle) {
  const KyLookupTable& cosine = CosineTable();
  const KyLookupTable& sine = SineTable();
  EXPECT_EQ(cosine.Lookup(-90), cosine.Lookup(270));
  EXPECT_EQ(cosine.Lookup(720), cosine.Lookup(0));
  EXPECT_FLOAT_EQ(cosine.Lookup(0), 1.0f);
  EXPECT_EQ(cosine.scale, 359.0f * (1.0f / 360.0f));
  EXPECT_NEAR(sine.Lookup(90), 1.0f, 1e-3);
  EXPECT_NEAR(sine.Lookup(-30), -0.5f, 1e-3);
  EXPECT_EQ(sine.Lookup(1e30f), sine.Lookup(std::fmod(1e30f, 360.0f)));  // no endless loop
  EXPECT_EQ(cosine.Lookup(std::nanf("")), cosine.Lookup(0));
  for (float a = -720; a < 720; a += 7.3f) {
    ASSERT_NEAR(cosine.Lookup(a), std::cos(a * std::numbers::pi / 180), 2e-4) << a;
  }
}

#ifdef __GLIBC__
// The tables are computed without the maths library, so that every platform has the
// same ones; they must still hold what this library's sine and cosine (correctly
// rounded at these angles) give, or the pixels painted here would move.
TEST(LookupTable, SineCosineMatchTheMathsLibrary) {
  const KyLookupTable& cosine = CosineTable();
  const KyLookupTable& sine = SineTable();
  for (int i = 0; i < 360; ++i) {
    const float degrees = static_cast<float>(i) * 360.0f / 359.0f;
    const double radians = degrees * (3.14159265358979323846 / 180.0);
    ASSERT_EQ(cosine.values[i], static_cast<float>(std::cos(radians))) << i;
    ASSERT_EQ(sine.values[i], static_cast<float>(std::sin(radians))) << i;
  }
}
#endif

}  // namespace
}  // namespace vellicor
