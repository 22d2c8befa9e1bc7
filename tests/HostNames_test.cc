/*
 * Checks the host name the platform reports, with and without an override, and the addresses it
 * finds for a name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/HostNames.h"

namespace quorvanta {
namespace {

TEST(HostNamesTest, ComputerNameIsTheHostName) {
  char expected[256] = {0};
  // One byte is held back so that the zero-filled buffer stays terminated even if gethostname
  // fills all it is given.
  ASSERT_EQ(0, gethostname(expected, sizeof(expected) - 1));
  std::string name;
  EXPECT_EQ(0, platform::computerName(&name));
  EXPECT_EQ(expected, name);

  platform::setComputerName("fixture-host");
  EXPECT_EQ(0, platform::computerName(&name));
  EXPECT_EQ("fixture-host", name);
  // An empty name takes the override back, so the real host name is reported again.
  platform::setComputerName("");
  platform::computerName(&name);
  EXPECT_EQ(expected, name);
}

TEST(HostNamesTest, AddressesAreIpv4DottedAndAppended) {
  std::vector<std::string> addresses = {"kept"};
  platform::hostAddresses("192.0.2.7", &addresses);
  EXPECT_EQ((std::vector<std::string>{"kept", "192.0.2.7"}), addresses);

  addresses.clear();
  platform::hostAddresses("localhost", &addresses);
  ASSERT_FALSE(addresses.empty());
  // A position of 0 means the address starts with 127., so an IPv6 form such as ::1 would fail
  // here.
  for (const std::string& address : addresses) EXPECT_EQ(0u, address.find("127.")) << address;

  addresses.clear();
  platform::hostAddresses("no such host.invalid", &addresses);
  EXPECT_TRUE(addresses.empty());
}

}  // namespace
}  // namespace quorvanta
