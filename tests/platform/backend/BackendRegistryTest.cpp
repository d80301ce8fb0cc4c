#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/backend/BackendRegistry.h"

namespace tav {
namespace {

struct Backend {
  std::string id;
};

std::string Ids(const BackendRegistry<Backend>& r) {
  std::string out;
  for (const auto& b : r.All()) out += b->id + " ";
  return out;
}

TEST(BackendRegistryTest, ListsByPriorityThenRegistrationAndReplacesByName) {
  BackendRegistry<Backend> r;
  EXPECT_EQ(r.First(), nullptr);
  r.Register("virtual", std::make_shared<Backend>(Backend{"v"}), 0);
  r.Register("other", std::make_shared<Backend>(Backend{"o"}), 0);
  r.Register("sip", std::make_shared<Backend>(Backend{"s"}), 10);
  EXPECT_EQ(Ids(r), "s v o ");
  EXPECT_EQ(r.First()->id, "s");
  EXPECT_EQ(r.Find("SIP")->id, "s") << "names ignore ASCII case";
  EXPECT_EQ(r.Find("none"), nullptr);

  // The same name again replaces the entry, at its new priority.
  r.Register("Virtual", std::make_shared<Backend>(Backend{"v2"}), 20);
  EXPECT_EQ(Ids(r), "v2 s o ");

  // A test's fake is not owned and stays where the test keeps it.
  Backend fake{"fake"};
  r.Register("fake", fake, 100);
  EXPECT_EQ(r.First().get(), &fake);
  r.Unregister("fake");
  EXPECT_EQ(Ids(r), "v2 s o ");
  r.Unregister("nothing");
  EXPECT_EQ(r.All().size(), 3u);
}

}  // namespace
}  // namespace tav
