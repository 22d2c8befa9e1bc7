/*
 * Keeps configuration entries in a multimap and fills it from XML files and two small text files.
 * A load parses the whole file, collects the entries of the known sections in a local map and
 * swaps that in under the lock. The typed getters all start from getString or getProperty, which
 * copy the stored text out under the lock, and convert the copy afterwards. A described load packs
 * value, description and flags into one stored text, which getProperty takes apart again. Saving
 * prints a document, checks that it parses back and only then replaces the file.
 */
#include "lib/ConfigurationFileAccess.h"

#include <tinyxml.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lib/LogManager.h"
#include "lib/Utils.h"
#include "lib/XmlText.h"
#include "platform/FileReplacement.h"
#include "platform/FileSystem.h"
#include "platform/ReadableFile.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

const char* const kRootElement = "quorvanta_agentd_config";
// The sections are read in this order, so a key found in two of them has its values stored in this
// order too.
const char* const kPlainSections[] = {"GeneralProperties", "Aliases", "PerfCounters",
                                      "UserParameters"};
const char* const kGeneralSection = "GeneralProperties";
const char* const kAttributeSection = "AttributeParameters";
const char* const kDefaultGlobalPropertiesFile = "C:\\quorvanta\\system_config\\global.properties";
const char* const kDefaultEditionFile = "C:\\etc\\QVEDITION";
// The longest line of the edition file that is read.
const size_t kMaxLineLength = 2063;
// One fixed mask for every secret, so the output does not show how long the secret is.
const char* const kMask = "****";

// GetText returns null for an element that does not start with text, and a std::string must not be
// built from null.
std::string textOf(const TiXmlElement* element) {
  if (element == nullptr) return "";
  const char* text = element->GetText();
  return text == nullptr ? "" : text;
}

// The entry held by one element of a section, when it has a key with a text.
bool readEntry(const TiXmlElement& prop, std::string& key, std::string& value) {
  const TiXmlElement* keyElement = prop.FirstChildElement("key");
  const TiXmlElement* valueElement = prop.FirstChildElement("value");
  // An element without key text is skipped, whereas an empty value element still makes an entry
  // with the empty text.
  if (keyElement == nullptr || valueElement == nullptr || keyElement->GetText() == nullptr) {
    return false;
  }
  key = keyElement->GetText();
  value = textOf(valueElement);
  return true;
}

// The stored text of a described entry: value, description and flags on
// three lines, or the empty text when the value has none.
std::string describedValue(const TiXmlElement& prop, const std::string& value) {
  // An empty value must stay wholly empty: with the line breaks added, getString would return a
  // non-empty text and the getters with a default would no longer fall back to it.
  if (value.empty()) return value;
  return value + "\n" + textOf(prop.FirstChildElement("description")) + "\n" +
         textOf(prop.FirstChildElement("flags"));
}

// Adds every entry of one section: from its first "prop" over every element
// that follows it.
void readSection(const TiXmlDocument& document, const char* section, bool described,
                 ConfigurationFileAccess::PropertyMap& map) {
  const TiXmlElement* root = document.FirstChildElement(kRootElement);
  const TiXmlElement* sectionElement = root ? root->FirstChildElement(section) : nullptr;
  if (sectionElement == nullptr) return;
  for (const TiXmlElement* prop = sectionElement->FirstChildElement("prop"); prop != nullptr;
       prop = prop->NextSiblingElement()) {
    std::string key;
    std::string value;
    if (!readEntry(*prop, key, value)) continue;
    // The multimap keeps repeated keys, and insert puts a new one behind its equals, so getValues
    // returns them in document order.
    map.insert(std::make_pair(key, described ? describedValue(*prop, value) : value));
  }
}

// The property with its value read as a number; an empty value reads the
// fallback text instead.
IntConfigProperty toIntProperty(const ConfigProperty& property, const std::string& fallback) {
  IntConfigProperty result;
  result.value = ConfigurationFileAccess::toInt(property.value.empty() ? fallback : property.value);
  result.description = property.description;
  result.flags = property.flags;
  return result;
}

// Only the lower-case words count; other texts are judged by their leading number. So "2" is true,
// while "-1", "yes" and "TRUE" are false, the last two because they read as 0.
bool isTrueText(const std::string& text) {
  if (text.empty() || text == "false" || text == "0") return false;
  if (text == "true" || text == "1") return true;
  return ConfigurationFileAccess::toInt(text) > 0;
}

std::string toLower(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The '<' is among the separators so that markup directly after a password stays in the masked
// text.
bool endsUnquotedPassword(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '<';
}

// The end of the secret that starts at pos: a quoted secret runs to its
// closing quote (or the line end), any other to the next separator.
std::string::size_type secretEnd(const std::string& text, std::string::size_type pos) {
  // For a quoted secret the result is the position of the closing quote itself, so the caller
  // copies that quote along with the rest of the text.
  if (pos < text.size() && text[pos] == '"') {
    std::string::size_type end = text.find_first_of("\"\r\n", pos + 1);
    return end == std::string::npos ? text.size() : end;
  }
  while (pos < text.size() && !endsUnquotedPassword(text[pos])) ++pos;
  return pos;
}

// Works in place: the write position never overtakes the read position, since each step writes one
// character and reads one or two. "a\r\nb\rc" becomes "a\nb\nc".
void normaliseLineEnds(std::string& text) {
  std::string::size_type out = 0;
  for (std::string::size_type in = 0; in < text.size(); ++in) {
    if (text[in] == '\r') {
      text[out++] = '\n';
      if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
    } else {
      text[out++] = text[in];
    }
  }
  text.resize(out);
}

// Whether the printed form of the document parses again with the same
// document element. The printer writes some texts as they are (value bytes
// that are not UTF-8, a declaration's attributes), and those can change how
// the rest reads.
bool readsBackAs(const std::string& printed, const TiXmlDocument& document) {
  // Only the name of the document element is compared, not the content below it.
  TiXmlDocument readBack;
  if (!parseXmlText(printed, readBack)) return false;
  const TiXmlElement* root = readBack.RootElement();
  const TiXmlElement* expected = document.RootElement();
  if (root == nullptr || expected == nullptr) return root == expected;
  return root->ValueStr() == expected->ValueStr();
}

}  // namespace

ConfigurationFileAccess::ConfigurationFileAccess(const std::string& fileName,
                                                 bool withDescriptions)
    : loaded_(false), fileName_(fileName) {
  // Virtual calls made in a constructor reach this class's own load methods, so an override in a
  // derived class takes no part here.
  if (withDescriptions) {
    loadWithDescriptions(fileName);
  } else {
    load(fileName);
  }
}

// Leaves the store empty and not loaded, for a derived class to fill.
ConfigurationFileAccess::ConfigurationFileAccess() : loaded_(false) {}

ConfigurationFileAccess::~ConfigurationFileAccess() {}

void ConfigurationFileAccess::clear() {
  Lock guard(lock_);
  properties_.clear();
}

// Takes no lock of its own, because getString takes it and returns a copy.
std::string ConfigurationFileAccess::getStringOrDefault(const std::string& key,
                                                        const std::string& defaultValue) const {
  std::string value = getString(key);
  return value.empty() ? defaultValue : value;
}

std::string ConfigurationFileAccess::getString(const std::string& key) const {
  Lock guard(lock_);
  PropertyMap::const_iterator it = properties_.find(key);
  return it == properties_.end() ? std::string() : it->second;
}

void ConfigurationFileAccess::setValue(const std::string& key, const std::string& value,
                                       bool replace) {
  Lock guard(lock_);
  // At most one entry goes, so a key with two values still has two afterwards, and the new one
  // stands behind the one that stayed.
  if (replace) {
    PropertyMap::iterator it = properties_.find(key);
    if (it != properties_.end()) properties_.erase(it);
  }
  properties_.insert(std::make_pair(key, value));
}

int ConfigurationFileAccess::getIntOrDefault(const std::string& key,
                                             const std::string& defaultValue) const {
  std::string value = getString(key);
  return toInt(value.empty() ? defaultValue : value);
}

int ConfigurationFileAccess::getInt(const std::string& key) const { return toInt(getString(key)); }

bool ConfigurationFileAccess::getBoolOrDefault(const std::string& key,
                                               const std::string& defaultValue) const {
  std::string value = getString(key);
  return isTrueText(value.empty() ? defaultValue : value);
}

bool ConfigurationFileAccess::getBool(const std::string& key) const {
  return isTrueText(getString(key));
}

void ConfigurationFileAccess::addValue(const std::string& key, const std::string& value) {
  Lock guard(lock_);
  properties_.insert(std::make_pair(key, value));
}

ConfigProperty ConfigurationFileAccess::getPropertyOrDefault(const std::string& key,
                                                             const std::string& defaultValue) const {
  ConfigProperty property = getProperty(key);
  if (property.value.empty()) property.value = defaultValue;
  return property;
}

ConfigProperty ConfigurationFileAccess::getProperty(const std::string& key) const {
  std::string stored;
  {
    // The lock covers just the copy; the splitting below works on the local text.
    Lock guard(lock_);
    PropertyMap::const_iterator it = properties_.find(key);
    if (it != properties_.end()) stored = it->second;
  }
  std::string parts[3];
  std::string::size_type pos = 0;
  // Splits at the first two line breaks: "5\nPort\n9" gives value "5", description "Port" and
  // flags 9. For a plain "5" the first pass moves pos past the end, the loop stops, and the
  // description stays empty and the flags 0. Anything after a third line break is dropped.
  for (int i = 0; i < 3 && pos <= stored.size(); ++i) {
    std::string::size_type end = stored.find('\n', pos);
    if (end == std::string::npos) end = stored.size();
    parts[i] = stored.substr(pos, end - pos);
    pos = end + 1;
  }
  ConfigProperty property;
  property.value = parts[0];
  property.description = parts[1];
  property.flags = toInt(parts[2]);
  return property;
}

IntConfigProperty ConfigurationFileAccess::getIntPropertyOrDefault(
    const std::string& key, const std::string& defaultValue) const {
  return toIntProperty(getProperty(key), defaultValue);
}

// With the empty fallback, a missing or empty value reads as 0.
IntConfigProperty ConfigurationFileAccess::getIntProperty(const std::string& key) const {
  return toIntProperty(getProperty(key), "");
}

// The result is always true, so a caller has to look at the list to learn whether the key exists.
// Values left in the list from before are removed.
bool ConfigurationFileAccess::getValues(const std::string& key,
                                        std::vector<std::string>& values) const {
  values.clear();
  Lock guard(lock_);
  std::pair<PropertyMap::const_iterator, PropertyMap::const_iterator> range =
      properties_.equal_range(key);
  for (PropertyMap::const_iterator it = range.first; it != range.second; ++it) {
    values.push_back(it->second);
  }
  return true;
}

ConfigurationFileAccess::PropertyMap ConfigurationFileAccess::getProperties() const {
  Lock guard(lock_);
  return properties_;
}

const std::string& ConfigurationFileAccess::getFileName() const { return fileName_; }

namespace {

ConfigurationFileAccess::PropertyMap plainEntries(const TiXmlDocument& document) {
  ConfigurationFileAccess::PropertyMap properties;
  for (const char* section : kPlainSections) readSection(document, section, false, properties);
  return properties;
}

}  // namespace

// Counts through the same function that parseXml fills its map with, so the two agree; a repeated
// key counts once per entry.
size_t countPropertyEntries(const TiXmlDocument& document) {
  return plainEntries(document).size();
}

void ConfigurationFileAccess::parseXml(const TiXmlDocument& document) {
  PropertyMap properties = plainEntries(document);
  // A document without usable entries keeps the present configuration in place instead of emptying
  // it.
  if (properties.empty()) return;
  Lock guard(lock_);
  // After the swap the local map holds the old entries. It was declared before the guard, so they
  // are destroyed after the lock is released.
  properties_.swap(properties);
}

void ConfigurationFileAccess::parseXmlWithDescriptions(const TiXmlDocument& document) {
  PropertyMap properties;
  PropertyMap attributes;
  readSection(document, kGeneralSection, true, properties);
  readSection(document, kAttributeSection, true, attributes);
  Lock guard(lock_);
  // The two maps change under one lock but are judged separately: a document without attribute
  // parameters keeps the earlier ones while its general properties are still taken over.
  if (!properties.empty()) properties_.swap(properties);
  if (!attributes.empty()) attributeParameters_.swap(attributes);
}

// Succeeds only when both settings were found, yet a setting that was found stays stored even if
// the other is missing. Values are added, not replaced, so a second call gives the keys further
// values.
bool ConfigurationFileAccess::readGlobalProperties() {
  std::string path =
      getPropertyOrDefault("GlobalPropertiesFile", kDefaultGlobalPropertiesFile).value;
  if (path.empty()) return false;
  platform::ReadableFile in;
  if (!in.open(path)) {
    QV_LOG_ERROR("Cannot open the global properties file [" << path << "]");
    return false;
  }
  bool cloudIpFound = false;
  bool portsFound = false;
  std::string line;
  while (in.readLine(&line)) {
    // The name is looked for anywhere in the line, and a line holding both names counts for the
    // first one only.
    if (line.find("cloud_ip") != std::string::npos) {
      addValue("cloud_ip", getToken(line, "=", 1));
      cloudIpFound = true;
    } else if (line.find("edge_services_http_ports") != std::string::npos) {
      addValue("edge_services_http_ports", getToken(line, "=", 1));
      portsFound = true;
    }
  }
  return cloudIpFound && portsFound;
}

bool ConfigurationFileAccess::readEdition() {
  std::string path = getPropertyOrDefault("QVEditionFile", kDefaultEditionFile).value;
  if (path.empty()) return false;
  platform::ReadableFile in;
  if (!in.open(path)) {
    QV_LOG_ERROR("Cannot open the edition file [" << path << "]");
    return false;
  }
  in.limitReads(kMaxLineLength + 2);  // the line and a "\r\n" after it
  std::string line;
  if (!in.readLine(&line)) return false;
  // The read limit leaves room for a line end, so a line without one can come back up to two bytes
  // too long and is cut here.
  if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
  addValue("QVEdition", line);
  return true;
}

bool ConfigurationFileAccess::isLoaded() const { return loaded_; }

// A failed load clears the loaded flag but leaves the entries of an earlier load as they were.
void ConfigurationFileAccess::load(const std::string& path) {
  TiXmlDocument document;
  loaded_ = loadXmlDocument(path, document);
  if (loaded_) parseXml(document);
}

void ConfigurationFileAccess::loadWithDescriptions(const std::string& path) {
  TiXmlDocument document;
  loaded_ = loadXmlDocument(path, document);
  if (loaded_) parseXmlWithDescriptions(document);
}

// Holds the lock for the whole listing, so the text shows one state of the store. The key is
// passed along because a key that names a password hides its entire value.
std::string ConfigurationFileAccess::dumpText() const {
  std::ostringstream text;
  text << "Configuration keys / values\n";
  Lock guard(lock_);
  for (const PropertyMap::value_type& entry : properties_) {
    text << "Key " << entry.first << ", Value " << maskPasswords(entry.first, entry.second)
         << "\n";
  }
  return text.str();
}

void ConfigurationFileAccess::dumpToLog() const { QV_LOG_DEBUG(dumpText()); }

int ConfigurationFileAccess::toInt(const std::string& text) {
  // Leading blanks and a sign are accepted, and reading stops at the first other character:
  // "12abc" gives 12, "abc" and the empty text give 0. Where long has only 32 bits, strtol itself
  // stops at the limits and the two checks never apply.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string maskPasswords(const std::string& key, const std::string& text) {
  static const std::string kMarker = "password=";
  if (toLower(key).find("password") != std::string::npos) return kMask;
  // Lowering works byte by byte and keeps the length, so positions found in the lowered copy fit
  // the original text.
  const std::string lower = toLower(text);
  std::string masked;
  std::string::size_type pos = 0;
  std::string::size_type found;
  while ((found = lower.find(kMarker, pos)) != std::string::npos) {
    // Blanks after the "=" are stepped over first; otherwise the secret would seem to end at the
    // blank and its text would stay readable.
    std::string::size_type start = found + kMarker.size();
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    std::string::size_type end = secretEnd(text, start);
    bool quoted = start < text.size() && text[start] == '"';
    // For password= "a b" x, the copy runs up to the opening quote, then the quote and the mask
    // are added, and copying resumes at the closing quote: password= "****" x. An empty secret
    // gets the mask as well.
    masked.append(text, pos, start - pos);
    if (quoted) masked += '"';
    masked += kMask;
    pos = end;
  }
  masked.append(text, pos, std::string::npos);
  return masked;
}

bool loadXmlDocument(const std::string& path, TiXmlDocument& document) {
  std::string text;
  if (!platform::readFile(path, text)) return false;
  return parseXmlText(text, document);
}

bool parseXmlText(std::string text, TiXmlDocument& document) {
  // Must come before parsing, so that values spanning several lines hold the same text whichever
  // line ends the file uses.
  normaliseLineEnds(text);
  return parseXmlWithinLimits(text, document);
}

bool saveXmlDocument(const TiXmlDocument& document, const std::string& path,
                     std::string* writeError, std::string* notice) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  // The check comes before the file is touched, which is why a failure here leaves both the file
  // and *writeError alone.
  if (!readsBackAs(printer.Str(), document)) return false;
  return platform::replaceFileKeepingOwnership(path, printer.Str(), writeError, notice);
}

}  // namespace quorvanta
