// A configuration store whose ManagerInstallationRoot points at a test
// directory, for the upgrade tests and benchmark.
#ifndef QUORVANTA_TESTS_UPGRADECONFIGSUPPORT_H_
#define QUORVANTA_TESTS_UPGRADECONFIGSUPPORT_H_

#include <memory>
#include <string>

#include "UpgradeTestSupport.h"
#include "lib/ConfigurationFileAccess.h"

namespace qvtest {

inline std::unique_ptr<quorvanta::ConfigurationFileAccess> storeWithRoot(
    const std::string& configFile, const std::string& root) {
  writeFile(configFile,
            "<quorvanta_agentd_config><GeneralProperties><prop>"
            "<key>ManagerInstallationRoot</key><value><![CDATA[" + root + "]]></value>"
            "</prop></GeneralProperties></quorvanta_agentd_config>\n");
  return std::unique_ptr<quorvanta::ConfigurationFileAccess>(
      new quorvanta::ConfigurationFileAccess(configFile));
}

}  // namespace qvtest

#endif  // QUORVANTA_TESTS_UPGRADECONFIGSUPPORT_H_
