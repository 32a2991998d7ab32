// LongWork: the release runs once, when the reported work passes the budget, on the reporting thread
// and only for the innermost active LongWork.
#include <gtest/gtest.h>

#include <thread>

#include "support/long_work.h"

namespace morva::support {
namespace {

void count(void* n) {
  ++*static_cast<int*>(n);
}

TEST(LongWork, ReleasesOnceWhenTheBudgetIsSpent) {
  int released = 0;
  LongWork work(100, count, &released);
  LongWork::report(60);
  LongWork::report(39);
  EXPECT_EQ(released, 0);
  EXPECT_FALSE(work.released());
  LongWork::report(1);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(work.released());
  LongWork::report(1000);
  EXPECT_EQ(released, 1);
}

TEST(LongWork, ReportsWithoutOneCountForNothing) {
  LongWork::report(1u << 30);  // no LongWork active: nothing to run
  int released = 0;
  { LongWork work(10, count, &released); }
  LongWork::report(1u << 30);  // the one above has ended
  EXPECT_EQ(released, 0);
}

TEST(LongWork, InnerOneSuspendsTheOuter) {
  int outer_released = 0;
  int inner_released = 0;
  LongWork outer(50, count, &outer_released);
  {
    LongWork inner(10, count, &inner_released);
    LongWork::report(40);
    EXPECT_EQ(inner_released, 1);
  }
  EXPECT_EQ(outer_released, 0);  // the inner one's work was its own
  LongWork::report(50);
  EXPECT_EQ(outer_released, 1);
}

TEST(LongWork, OtherThreadsReportToTheirOwn) {
  int released = 0;
  LongWork work(10, count, &released);
  std::thread other([] { LongWork::report(1000); });
  other.join();
  EXPECT_EQ(released, 0);
}

}  // namespace
}  // namespace morva::support
