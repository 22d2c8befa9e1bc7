/*
 * Tests how the factory picks a command processor from the leading bytes of a request. matches and
 * requestPrefix are checked on their own, then createProcessor on whole requests, where an unknown
 * name gives null.
 */
#include "agent_manager/CommandProcessorFactory.h"

#include <memory>
#include <string>

#include "agent_manager/CopyConfigurationFileCommandProcessorDecorator.h"
#include "agent_manager/GetConfigurationCommandProcessor.h"
#include "gtest/gtest.h"
#include "lib/ConfigurationFileAccess.h"

namespace quorvanta {
namespace {

Request request(const std::string& text) {
  Request bytes(text.begin(), text.end());
  // Ends the request with a zero byte, so even an empty text gives a request of one byte.
  bytes.push_back('\0');
  return bytes;
}

TEST(CommandProcessorFactoryTest, MatchesTheLeadingBytesExactly) {
  const struct {
    std::string request;
    bool matches;
  } cases[] = {
      {"get_configuration", true},
      {"get_configurationXYZ", true},
      {"get_configuration\n", true},
      {"Get_configuration", false},
      {"get", false},
      {"", false},
      {" get_configuration", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.matches, CommandProcessorFactory::matches("get_configuration", request(c.request)))
        << c.request;
  }
  // Here there is no zero byte and the request is shorter than the name, so the comparison must
  // stop at the request's size.
  EXPECT_FALSE(CommandProcessorFactory::matches("get_configuration",
                                                Request{'g', 'e', 't', '_', 'c'}));
  EXPECT_EQ("get", CommandProcessorFactory::requestPrefix("get_configuration", Request{'g', 'e', 't'}));
}

TEST(CommandProcessorFactoryTest, MakesTheProcessorOfTheRequestName) {
  // Declared ahead of the factory, which holds its address, so it is destroyed after it.
  ConfigurationFileAccess configuration("");
  CommandProcessorFactory factory(&configuration);
  std::unique_ptr<CommandProcessor> get(factory.createProcessor(request("get_configuration1")));
  // dynamic_cast gives null for a null pointer as well as for another type, so one check covers
  // both. The trailing 1 does not disturb the match.
  EXPECT_NE(nullptr, dynamic_cast<GetConfigurationCommandProcessor*>(get.get()));
  std::unique_ptr<CommandProcessor> save(factory.createProcessor(request("save_configuration")));
  EXPECT_NE(nullptr, dynamic_cast<CopyConfigurationFileCommandProcessorDecorator*>(save.get()));
  for (const char* refused : {"get", "Save_configuration <a/>", "upgrade", "", "status"}) {
    // The factory hands over a raw pointer, and unique_ptr takes ownership.
    std::unique_ptr<CommandProcessor> none(factory.createProcessor(request(refused)));
    EXPECT_EQ(nullptr, none) << refused;
  }
}

}  // namespace
}  // namespace quorvanta
