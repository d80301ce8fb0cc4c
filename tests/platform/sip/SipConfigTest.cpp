// The pure parts of the provider: caller ID from the headers, account settings,
// the allowfrom filter and the targets of dialled numbers.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "platform/loop/VirtualLoop.h"
#include "platform/sip/SipAccount.h"
#include "platform/sip/SipAccountConfig.h"
#include "platform/sip/SipCallerId.h"

namespace tav::sip {
namespace {

using namespace tav::tapi;

// Each row gives From (display name, user, host), whether there is an asserted identity, that
// identity, and the Privacy text. Name and number are flagged separately, so a name alone gives
// UNAVAIL with NAME. An asserted identity without a display name borrows the one in From. In the
// last row 12%0D%0A34%2A decodes to 12, CR, LF, 34*, and loses the CR and LF to become 1234*.
TEST(SipCallerId, FromAssertedIdentityAndPrivacy) {
  struct Case {
    SipCallerIdInput in;
    DWORD flags;
    const char* number;
    const char* name;
  } cases[] = {
      {{{"Bob Smith", "0301234", "example.com"}, false, {}, ""}, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "0301234", "Bob Smith"},
      {{{"", "555", "h"}, false, {}, ""}, LINECALLPARTYID_ADDRESS, "555", ""},
      // The network's asserted identity wins over what the caller put in From.
      {{{"Liar", "999", "h"}, true, {"Real Name", "+4930123", "carrier"}, ""},
       LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "+4930123", "Real Name"},
      {{{"Shown", "999", "h"}, true, {"", "+4930123", "carrier"}, ""},
       LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "+4930123", "Shown"},
      {{{"Anonymous", "anonymous", "anonymous.invalid"}, false, {}, ""}, LINECALLPARTYID_BLOCKED, "", ""},
      {{{"Bob", "555", "h"}, false, {}, "id"}, LINECALLPARTYID_BLOCKED, "", ""},
      {{{"Bob", "555", "h"}, false, {}, "none; header"}, LINECALLPARTYID_BLOCKED, "", ""},
      {{{"Bob", "555", "h"}, false, {}, "none"}, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "555", "Bob"},
      {{{"Only A Name", "", "h"}, false, {}, ""}, LINECALLPARTYID_UNAVAIL | LINECALLPARTYID_NAME, "", "Only A Name"},
      {{{"", "", "h"}, false, {}, ""}, LINECALLPARTYID_UNAVAIL, "", ""},
      // Control characters go, %XX in the user part is decoded first.
      {{{"\"Ev\x01il\r\nName\"", "12%0D%0A34%2A", "h"}, false, {}, ""},
       LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "1234*", "EvilName"},
  };
  for (const Case& c : cases) {
    const SipCallerIdResult r = MakeCallerId(c.in);
    EXPECT_EQ(r.flags, c.flags) << c.in.from.display;
    EXPECT_EQ(r.number, c.number);
    EXPECT_EQ(r.name, c.name);
  }
}

DeviceSettings Device(std::vector<std::pair<std::string, std::string>> values) {
  DeviceSettings d;
  d.index = 0;
  d.provider = "sip";
  d.values = std::move(values);
  return d;
}

TEST(SipAccountConfig, DefaultsAndRefusedValues) {
  SipAccountConfig c;
  std::string error;
  ASSERT_TRUE(ReadAccountConfig("", Device({}), c, error)) << error;
  EXPECT_EQ(c.ListenUrl(), "sip:127.0.0.1:5060;transport=udp");
  EXPECT_EQ(c.User(), "tavlorn");
  EXPECT_EQ(c.Domain(), "127.0.0.1");
  EXPECT_EQ(c.ringIntervalMs, 6000);
  EXPECT_EQ(c.mediaAddress, "127.0.0.1");
  // An IPv6 address gets brackets in the URL, the transport is put in lower case, a bare identity
  // gains the sip: scheme, and the interval is read in seconds, 2 becoming 2000 ms. Port 5062
  // belongs to the identity alone; listening stays on 5060.
  ASSERT_TRUE(ReadAccountConfig("", Device({{"identity", "alice@[::1]:5062"}, {"listenaddress", "::1"},
                                            {"transport", "TCP"}, {"ringinterval", "2"}}), c, error));
  EXPECT_EQ(c.ListenUrl(), "sip:[::1]:5060;transport=tcp");
  EXPECT_EQ(c.identity, "sip:alice@[::1]:5062");
  EXPECT_EQ(c.ringIntervalMs, 2000);
  const std::vector<std::pair<std::string, std::string>> bad[] = {
      {{"listenport", "0"}}, {{"listenport", "5060x"}}, {{"transport", "sctp"}},
      {{"ringinterval", "0"}}, {{"identity", "sip:nodomain"}}, {{"listenaddress", "localhost"}},
      {{"listenaddress", "0.0.0.0"}}, {{"rtpportmin", "5000"}, {"rtpportmax", "5000"}},
  };
  for (const auto& values : bad) {
    // Emptied for each row, or the message of the row before could satisfy the check for the
    // prefix.
    error.clear();
    EXPECT_FALSE(ReadAccountConfig("", Device(values), c, error)) << values.front().first;
    EXPECT_NE(error.find("account0: "), std::string::npos) << error;
  }
  // The wildcard address was refused above on its own; with a media address beside it, it is
  // accepted.
  EXPECT_TRUE(ReadAccountConfig("", Device({{"listenaddress", "0.0.0.0"}, {"mediaaddress", "192.0.2.1"}}), c, error));
}

sockaddr_storage Addr(const char* text) {
  sockaddr_storage s{};
  if (::inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(s).sin_addr) == 1) {
    s.ss_family = AF_INET;
  } else {
    ::inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(s).sin6_addr);
    s.ss_family = AF_INET6;
  }
  return s;
}

TEST(AddressFilter, AddressesAndNetworks) {
  AddressFilter f;
  // Parse keeps the good entries and returns the bad ones in order; commas, spaces and semicolons
  // all separate. A prefix of 33 is more than the 32 bits of an IPv4 address.
  EXPECT_EQ(f.Parse("10.0.0.0/8, 192.0.2.7 2001:db8::/32;bogus 1.2.3.4/33"),
            (std::vector<std::string>{"bogus", "1.2.3.4/33"}));
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {{"10.200.1.1", true}, {"11.0.0.1", false}, {"192.0.2.7", true}, {"192.0.2.8", false},
               {"2001:db8:1::5", true}, {"2001:db9::1", false}, {"::ffff:10.1.2.3", true}, {"127.0.0.1", false}};
  for (const Case& c : cases) {
    sockaddr_storage s = Addr(c.address);
    EXPECT_EQ(f.Allows(reinterpret_cast<sockaddr*>(&s)), c.allowed) << c.address;
  }
  f.AddHostAddress(Addr("127.0.0.1"));
  sockaddr_storage lo = Addr("127.0.0.1");
  EXPECT_TRUE(f.Allows(reinterpret_cast<sockaddr*>(&lo)));
}

// TargetUri works on an account that was only constructed, with the loop never run. Commas, '!',
// spaces and parentheses are dropped, '#' becomes %23 and a hyphen stays. '@' is dropped too, so a
// plain number cannot choose its host. A full SIP URI passes unchanged, but one with a line break
// gives an empty string, as does a number with nothing left to dial.
TEST(SipAccount, TargetsOfDialledNumbers) {
  VirtualLoop loop;
  SipAccountConfig c;
  c.identity = "sip:tav@pbx.example";
  SipAccount plain(loop, c);
  EXPECT_EQ(plain.TargetUri("0301234567"), "sip:0301234567@pbx.example");
  EXPECT_EQ(plain.TargetUri("!,22"), "sip:22@pbx.example");
  EXPECT_EQ(plain.TargetUri("*31#"), "sip:*31%23@pbx.example");
  EXPECT_EQ(plain.TargetUri("+49 (30) 123-4"), "sip:+4930123-4@pbx.example");
  EXPECT_EQ(plain.TargetUri("123@evil.example"), "sip:123evil.example@pbx.example");
  EXPECT_EQ(plain.TargetUri("SIP:200@other.example;transport=tcp"), "SIP:200@other.example;transport=tcp");
  EXPECT_EQ(plain.TargetUri("sip:200@x>\r\nVia: y"), "");
  EXPECT_EQ(plain.TargetUri(",,,"), "");
  // With a registrar set, its host and port replace the identity's domain, and its transport
  // parameter is left out.
  c.registrar = "sip:registrar.example:5070;transport=udp";
  SipAccount registered(loop, c);
  EXPECT_EQ(registered.TargetUri("42"), "sip:42@registrar.example:5070");
}

}  // namespace
}  // namespace tav::sip
