/*
 * Serves settings from one file, which the constructor loads or else throws. Access to the
 * configurator is made under lock_, so threads can share an object. The key "Server" may hold
 * several values: the string getters join them with commas and setValue splits them again, while
 * other keys pass straight through.
 */
#include "lib/StandardConfigurationFileAccess.h"

#include <iostream>

#include "lib/Exception.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

const char* const kServerKey = "Server";

}  // namespace

StandardConfigurationFileAccess::StandardConfigurationFileAccess(const std::string& fileName)
    : ConfigurationFileAccess(), configurator_(DEFAULT_SECTION) {
  load(fileName);
  fileName_ = fileName;
}

StandardConfigurationFileAccess::~StandardConfigurationFileAccess() {}

// The lock covers only the copying of the values; the joining works on the local list. "a" and "b"
// give "a,b", and no values give empty text and false.
bool StandardConfigurationFileAccess::joinedServers(std::string& joined) const {
  std::vector<std::string> servers;
  {
    Lock guard(lock_);
    configurator_.getValuesUnlocked(kServerKey, servers, DEFAULT_SECTION);
  }
  joined.clear();
  for (size_t i = 0; i < servers.size(); ++i) {
    if (i > 0) joined += ",";
    joined += servers[i];
  }
  return !servers.empty();
}

bool StandardConfigurationFileAccess::findValue(const std::string& key, std::string& value) const {
  Lock guard(lock_);
  return configurator_.getValue(key, value, DEFAULT_SECTION);
}

// Ignores whether the key was found; getStringOrDefault is the one that tells a missing key from
// an empty value.
std::string StandardConfigurationFileAccess::getString(const std::string& key) const {
  std::string value;
  if (key == kServerKey) {
    joinedServers(value);
  } else {
    findValue(key, value);
  }
  return value;
}

std::string StandardConfigurationFileAccess::getStringOrDefault(
    const std::string& key, const std::string& defaultValue) const {
  std::string value;
  bool found = key == kServerKey ? joinedServers(value) : findValue(key, value);
  return found ? value : defaultValue;
}

void StandardConfigurationFileAccess::setValue(const std::string& key, const std::string& value,
                                               bool replace) {
  Lock guard(lock_);
  if (key != kServerKey) {
    configurator_.setTypedValue(key, value, DEFAULT_SECTION, replace);
    return;
  }
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= value.size()) {
    std::string::size_type comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    // Empty pieces are skipped, so "a,,b," stores just "a" and "b", and a value without any text
    // stores an empty list.
    if (comma > start) parts.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  configurator_.setValuesUnlocked(key, parts, DEFAULT_SECTION, replace);
}

int StandardConfigurationFileAccess::getInt(const std::string& key) const {
  unsigned value = 0;
  {
    Lock guard(lock_);
    configurator_.getTypedValue(key, value, DEFAULT_SECTION);
  }
  return static_cast<int>(value);
}

int StandardConfigurationFileAccess::getIntOrDefault(const std::string& key,
                                                     const std::string& defaultValue) const {
  unsigned value = 0;
  bool found;
  {
    Lock guard(lock_);
    found = configurator_.getTypedValue(key, value, DEFAULT_SECTION);
  }
  // The default is text and is converted only when the key was not found.
  return found ? static_cast<int>(value) : toInt(defaultValue);
}

bool StandardConfigurationFileAccess::getValues(const std::string& key,
                                                std::vector<std::string>& values) const {
  Lock guard(lock_);
  return configurator_.getValuesUnlocked(key, values, DEFAULT_SECTION);
}

// The lock is released before the message and the exception, and loaded_ is set only after a
// successful read. When the constructor calls this, a throw means that no object comes into being.
void StandardConfigurationFileAccess::load(const std::string& path) {
  bool read;
  {
    Lock guard(lock_);
    read = configurator_.loadUnlocked(path);
  }
  if (!read) {
    std::cout << "Failure in initialize...please provide a config file." << std::endl;
    const std::string message = "Failed to read config file " + path;
    throw Exception(__FILE__, __LINE__, message.c_str(), 0);
  }
  loaded_ = true;
}

}  // namespace quorvanta
