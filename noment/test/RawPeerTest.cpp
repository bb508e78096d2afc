// Both wire formats checked by a client written independently of the project's codecs: a Python script
// that builds requests from the byte tables and compares the raw answers.
#include <gtest/gtest.h>
#include <string>

#include "NomentProcess.h"

namespace {

TEST(NomentRawPeer, IndependentPythonClientGetsTheTabledAnswers) {
  noment_test::NomentProcess noment;
  noment.WriteSignedCollection("=fallback.domain\n(1,2,3)exact.domain\n*(,0,)\n");
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  const noment_test::ProgramResult result = noment_test::RunProgram(
      {NOMENT_TEST_PYTHON, NOMENT_RAW_CLIENT, noment.QuerySocket(), noment.DynamicSocket()}, noment.Root());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("23 passed, 0 failed"), std::string::npos) << result.out << result.err;
  EXPECT_EQ(noment.Terminate(), 0);
}

}  // namespace
