// tavlorn on a fresh data folder answers a real SIP call from baresip, takes the
// message and e-mails it (tavlorn_e2e.py, inside a network namespace with only
// loopback, so nothing leaves the machine).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "support/RunProgram.h"
#include "support/TempFolder.h"

namespace tav {
namespace {

bool Have(const char* path) { return ::access(path, X_OK) == 0; }

TEST(TavlornEndToEndTest, AnswersACallTakesAMessageAndMailsIt) {
  for (const char* tool : {"/usr/bin/unshare", "/usr/bin/baresip", "/usr/bin/sox", "/usr/bin/python3"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  if (!std::filesystem::exists("/usr/lib/python3/dist-packages/aiosmtpd")) GTEST_SKIP() << "no aiosmtpd";
  test::TempFolder tmp;
  const test::ProgramResult r = test::RunProgram(
      {"/usr/bin/unshare", "-n", "/usr/bin/python3", E2E_SCRIPT, TAVLORN_PATH, TAVCTL_PATH,
       tmp.path() + "work"},
      tmp.path());
  if (r.status != 0 && r.err.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no network namespaces here: " << r.err;
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace tav
