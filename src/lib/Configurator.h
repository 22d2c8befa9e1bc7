#ifndef QUORVANTA_LIB_CONFIGURATOR_H_
#define QUORVANTA_LIB_CONFIGURATOR_H_

#include <cstddef>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "zthread/FastMutex.h"

namespace quorvanta {

// The name callers pass for a store's default section.
extern const std::string DEFAULT_SECTION;

struct ConfigEntry {
  std::string key;
  std::string value;
  std::string section;
};

// The store behind the .conf form: sections of keys with one or more values.
// Keys and section names are upper-cased; values are stored as written and
// their tags (<ref>, <env>, <sys>, <func>) are expanded on every read.
//
// The *Unlocked operations, and those without a locked form, leave
// serialisation to the caller; the others hold lock_ around their partner.
class Configurator {
 public:
  enum TagKind { REF_TAG, ENV_TAG, SYS_TAG, FUNC_TAG };

  explicit Configurator(const std::string& defaultSection);
  virtual ~Configurator();

  void clearUnlocked();
  bool setValue(const std::string& key, const std::string& value, const std::string& section,
                bool replace);
  bool setValuesUnlocked(const std::string& key, const std::vector<std::string>& values,
                         const std::string& section, bool replace);
  // The expanded first value, or that of the key with "_DEFAULT" appended.
  bool getValue(const std::string& key, std::string& value, const std::string& section) const;
  bool getValuesUnlocked(const std::string& key, std::vector<std::string>& values,
                         const std::string& section) const;
  size_t removeKey(const std::string& key, const std::string& section);
  bool setEntriesUnlocked(const std::vector<ConfigEntry>& entries, bool replace);
  bool setEntriesInSectionUnlocked(const std::vector<ConfigEntry>& entries,
                                   const std::string& section, bool replace);
  bool getAllEntriesUnlocked(std::vector<ConfigEntry>& entries) const;
  bool getEntriesUnlocked(std::vector<ConfigEntry>& entries, const std::string& section) const;
  bool loadUnlocked(const std::string& path);
  // Writes the file in one step: it is never left half-written. The path is
  // resolved as the XML configuration's save resolves it (a link there is
  // followed under ResolvedPath's rule, from trusted directories); a
  // refusal or failure is logged with its reason.
  bool saveUnlocked(const std::string& path) const;

  void parse(std::istream& in);
  void write(std::ostream& out) const;

  std::string expandValue(const std::string& text) const;
  std::string resolveTag(const std::string& inner, TagKind kind) const;

  template <typename T>
  bool setTypedValue(const std::string& key, const T& value, const std::string& section,
                     bool replace) {
    std::ostringstream text;
    text << value;
    return setValue(key, text.str(), section, replace);
  }

  // Leaves value as it was when the text does not read as a T.
  template <typename T>
  bool getTypedValue(const std::string& key, T& value, const std::string& section) const {
    std::string text;
    if (!getValue(key, text, section)) return false;
    std::istringstream in(text);
    T read;
    if (in >> read) value = read;
    return true;
  }

  void clear();
  bool setValues(const std::string& key, const std::vector<std::string>& values,
                 const std::string& section, bool replace);
  bool getValues(const std::string& key, std::vector<std::string>& values,
                 const std::string& section) const;
  bool setEntries(const std::vector<ConfigEntry>& entries, bool replace);
  bool setEntriesInSection(const std::vector<ConfigEntry>& entries, const std::string& section,
                           bool replace);
  bool getAllEntries(std::vector<ConfigEntry>& entries) const;
  bool getEntries(std::vector<ConfigEntry>& entries, const std::string& section) const;
  bool load(const std::string& path);
  bool save(const std::string& path) const;

 private:
  typedef std::multimap<std::string, std::string> KeyMap;
  typedef std::map<std::string, KeyMap> SectionMap;
  struct Expansion;

  Configurator(const Configurator&) = delete;
  Configurator& operator=(const Configurator&) = delete;

  std::string sectionName(const std::string& section, bool mapDefault) const;
  void addValue(const std::string& key, const std::string& value, const std::string& section,
                bool replace);
  const KeyMap* findSection(const std::string& section) const;
  bool lookup(const std::string& key, std::string& value, const std::string& section,
              Expansion& expansion) const;
  std::string expand(const std::string& text, Expansion& expansion) const;
  std::string resolve(const std::string& inner, TagKind kind, Expansion& expansion) const;
  void appendEntries(const std::string& section, const KeyMap& keys,
                     std::vector<ConfigEntry>& entries) const;

  std::string defaultSection_;
  SectionMap sections_;
  mutable ZThread::FastMutex lock_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CONFIGURATOR_H_
