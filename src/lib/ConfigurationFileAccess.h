#ifndef QUORVANTA_LIB_CONFIGURATIONFILEACCESS_H_
#define QUORVANTA_LIB_CONFIGURATIONFILEACCESS_H_

#include <map>
#include <string>
#include <vector>

#include "zthread/FastMutex.h"

class TiXmlDocument;

namespace quorvanta {

// One value split into its parts (value, description, flags).
struct ConfigProperty {
  std::string value;
  std::string description;
  int flags = 0;
};

struct IntConfigProperty {
  int value = 0;
  std::string description;
  int flags = 0;
};

// The configuration store: key texts mapped to one or more value texts, filled
// from the agent's XML configuration file. Every read and every change of the
// maps is serialised by one lock, so a reader sees either the old or the new
// entries of a replacement, never a mix.
class ConfigurationFileAccess {
 public:
  typedef std::multimap<std::string, std::string> PropertyMap;

  // Loads the file at once; the caller asks isLoaded() whether that worked.
  explicit ConfigurationFileAccess(const std::string& fileName, bool withDescriptions = false);
  virtual ~ConfigurationFileAccess();

  virtual void clear();
  // The first value, or the default when it is missing or empty.
  virtual std::string getStringOrDefault(const std::string& key,
                                         const std::string& defaultValue) const;
  // The first value, or the empty text.
  virtual std::string getString(const std::string& key) const;
  // With replace, the key's first value (only that one) is removed first.
  virtual void setValue(const std::string& key, const std::string& value, bool replace);
  virtual int getIntOrDefault(const std::string& key, const std::string& defaultValue) const;
  virtual int getInt(const std::string& key) const;
  virtual bool getBoolOrDefault(const std::string& key, const std::string& defaultValue) const;
  virtual bool getBool(const std::string& key) const;
  virtual void addValue(const std::string& key, const std::string& value);
  virtual ConfigProperty getPropertyOrDefault(const std::string& key,
                                              const std::string& defaultValue) const;
  virtual ConfigProperty getProperty(const std::string& key) const;
  virtual IntConfigProperty getIntPropertyOrDefault(const std::string& key,
                                                    const std::string& defaultValue) const;
  virtual IntConfigProperty getIntProperty(const std::string& key) const;
  // Every value of the key in insertion order; true also for a missing key.
  virtual bool getValues(const std::string& key, std::vector<std::string>& values) const;
  virtual PropertyMap getProperties() const;
  virtual const std::string& getFileName() const;
  // Replace the entries from a parsed document; a document without entries
  // changes nothing.
  virtual void parseXml(const TiXmlDocument& document);
  virtual void parseXmlWithDescriptions(const TiXmlDocument& document);
  virtual bool readGlobalProperties();
  virtual bool readEdition();
  virtual bool isLoaded() const;
  virtual void load(const std::string& path);
  virtual void loadWithDescriptions(const std::string& path);

  // One debug message with every entry, passwords masked.
  void dumpToLog() const;

  // A number text read with leading-digit semantics, clamped to 32 bits.
  static int toInt(const std::string& text);

 protected:
  ConfigurationFileAccess();

  mutable ZThread::FastMutex lock_;
  bool loaded_;
  std::string fileName_;

 private:
  ConfigurationFileAccess(const ConfigurationFileAccess&) = delete;
  ConfigurationFileAccess& operator=(const ConfigurationFileAccess&) = delete;

  std::string dumpText() const;

  PropertyMap properties_;
  PropertyMap attributeParameters_;
};

// The text as it may be logged or sent back: all of it masked when the key
// names a password, otherwise every "password=" value masked.
std::string maskPasswords(const std::string& key, const std::string& text);

// How many entries parseXml would take from the document.
size_t countPropertyEntries(const TiXmlDocument& document);

// Reads an XML file ('\' in the name read as '/'); false for a missing or
// unreadable file, an empty document, any parse error or a document nested
// too deep (parseXmlWithinLimits).
bool loadXmlDocument(const std::string& path, TiXmlDocument& document);
// Parses the text of an XML file as loadXmlDocument does, line ends included.
bool parseXmlText(std::string text, TiXmlDocument& document);

// Writes the document (indented) to the file without ever leaving it
// half-written, keeping the file's owner, group and mode, and writing
// through a link at path to its target in a trusted directory
// (platform::replaceFileKeepingOwnership); false when it could not be
// written, and, with the file left as it was, when its printed form would
// not read back as a document with the same document element (value bytes
// that are not UTF-8 can swallow the markup after them; a declaration's
// attributes are printed unescaped). When the file could not be written,
// *writeError (when given) holds the reason; it stays empty for the other
// failure. *notice (when given) receives a warning of a save that went on
// without the file's owner (possible only when not running as root).
bool saveXmlDocument(const TiXmlDocument& document, const std::string& path,
                     std::string* writeError = nullptr, std::string* notice = nullptr);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CONFIGURATIONFILEACCESS_H_
