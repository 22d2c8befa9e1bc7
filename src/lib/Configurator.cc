/*
 * Keeps sections of keys with one or more values each and expands the tags in a value when it is
 * read, not when it is stored. Section and key names are stored in upper case, which makes lookups
 * ignore case. Reading is a recursion: lookup finds the stored text, expand replaces its tags,
 * resolve works out one tag, and a reference leads back to lookup, with one Expansion carried
 * through to stop cycles and endless growth. The methods at the end take the lock and pass the
 * work to their Unlocked counterparts, which take none themselves.
 */
#include "lib/Configurator.h"

#include <cctype>
#include <cstdlib>
#include <set>

#include "lib/LogManager.h"
#include "lib/StringUtils.h"
#include "platform/FileReplacement.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Threads.h"
#include "zthread/Guard.h"

namespace quorvanta {

const std::string DEFAULT_SECTION("Main");

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

// Replacements allowed within one read: a tag whose replacement keeps
// reproducing a tag stops being expanded there.
const int kMaxTagReplacements = 100;

// Indexed by TagKind, so the order here must match the values of that enumeration.
const char* const kTagNames[] = {"ref", "env", "sys", "func"};
// Each kind gets one pass in this order. A reference inside an env or sys tag is therefore
// resolved before the variable is read or the command run, whereas a ref tag that only appears
// through a later pass is left as text.
const Configurator::TagKind kTagOrder[] = {Configurator::REF_TAG, Configurator::ENV_TAG,
                                           Configurator::SYS_TAG, Configurator::FUNC_TAG};

std::string toUpper(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string toLower(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The line break keeps section "A" with key "BC" distinct from section "AB" with key "C".
std::string entryMarker(const std::string& section, const std::string& key) {
  return section + '\n' + key;
}

}  // namespace

// The state of one read: the keys whose values are being expanded (a
// reference back to one of them is not followed) and the replacements left.
struct Configurator::Expansion {
  std::set<std::string> inProgress;
  int replacementsLeft = kMaxTagReplacements;
};

Configurator::Configurator(const std::string& defaultSection)
    : defaultSection_(toUpper(defaultSection)) {}

Configurator::~Configurator() {}

// The default name is matched in its exact spelling: for an object built with "agent", "Main"
// gives "AGENT" but "MAIN" stays "MAIN".
std::string Configurator::sectionName(const std::string& section, bool mapDefault) const {
  if (mapDefault && section == DEFAULT_SECTION) return defaultSection_;
  return toUpper(section);
}

// Expects the name in upper case already. Unlike the index operator it does not create a missing
// section, which lets the const readers use it; the pointer refers into sections_ and holds only
// while that section exists.
const Configurator::KeyMap* Configurator::findSection(const std::string& section) const {
  SectionMap::const_iterator it = sections_.find(section);
  return it == sections_.end() ? nullptr : &it->second;
}

// Expects names in upper case and creates the section when needed. With replace, all values of the
// key go, not just one.
void Configurator::addValue(const std::string& key, const std::string& value,
                            const std::string& section, bool replace) {
  KeyMap& keys = sections_[section];
  if (replace) keys.erase(key);
  keys.insert(std::make_pair(key, value));
}

void Configurator::clearUnlocked() { sections_.clear(); }

bool Configurator::setValue(const std::string& key, const std::string& value,
                            const std::string& section, bool replace) {
  addValue(toUpper(key), value, toUpper(section), replace);
  return true;
}

bool Configurator::setValuesUnlocked(const std::string& key,
                                     const std::vector<std::string>& values,
                                     const std::string& section, bool replace) {
  const std::string sectionKey = sectionName(section, true);
  const std::string upperKey = toUpper(key);
  // The old values are erased once, before the loop; passing replace on to each addValue would
  // leave only the last value. With replace and an empty list the key ends up removed.
  if (replace) sections_[sectionKey].erase(upperKey);
  for (const std::string& value : values) addValue(upperKey, value, sectionKey, false);
  return true;
}

bool Configurator::getValue(const std::string& key, std::string& value,
                            const std::string& section) const {
  Expansion expansion;
  return lookup(key, value, section, expansion);
}

bool Configurator::lookup(const std::string& key, std::string& value, const std::string& section,
                          Expansion& expansion) const {
  const std::string sectionKey = toUpper(section);
  const KeyMap* keys = findSection(sectionKey);
  if (keys == nullptr) return false;
  std::string storedKey = toUpper(key);
  KeyMap::const_iterator it = keys->find(storedKey);
  if (it == keys->end()) {
    // A key without an entry falls back to its default entry in the same section: "port" is looked
    // up as PORT, then as PORT_DEFAULT.
    storedKey += "_DEFAULT";
    it = keys->find(storedKey);
    if (it == keys->end()) return false;
  }
  const std::string marker = entryMarker(sectionKey, storedKey);
  // With A = <ref>B</ref> and B = <ref>A</ref> in section MAIN, reading A marks A, then B, and is
  // refused at the second A. That reference becomes its inner text "A", so B and then A both read
  // as "A".
  if (!expansion.inProgress.insert(marker).second) return false;
  value = expand(it->second, expansion);
  // The mark is lifted once the value is done, so one text may refer to the same key several times
  // side by side.
  expansion.inProgress.erase(marker);
  return true;
}

bool Configurator::getValuesUnlocked(const std::string& key, std::vector<std::string>& values,
                                     const std::string& section) const {
  values.clear();
  const std::string sectionKey = sectionName(section, true);
  const KeyMap* keys = findSection(sectionKey);
  // False means that the section is missing; a missing key in an existing section gives true and
  // an empty list. There is no fallback to a default entry here.
  if (keys == nullptr) return false;
  const std::string upperKey = toUpper(key);
  std::pair<KeyMap::const_iterator, KeyMap::const_iterator> range = keys->equal_range(upperKey);
  for (KeyMap::const_iterator it = range.first; it != range.second; ++it) {
    Expansion expansion;
    // The stored text is expanded without going through lookup, so the key has to be marked by
    // hand for a reference back to it to be stopped. Each value starts with its own full allowance
    // of replacements.
    expansion.inProgress.insert(entryMarker(sectionKey, upperKey));
    values.push_back(expand(it->second, expansion));
  }
  return true;
}

// Returns how many values were removed, 0 for an unknown section or key.
size_t Configurator::removeKey(const std::string& key, const std::string& section) {
  SectionMap::iterator it = sections_.find(toUpper(section));
  if (it == sections_.end()) return 0;
  return it->second.erase(toUpper(key));
}

bool Configurator::setEntriesUnlocked(const std::vector<ConfigEntry>& entries, bool replace) {
  // With replace, each entry displaces what is stored under its key, including an earlier entry of
  // the same list, so the last one wins.
  for (const ConfigEntry& entry : entries) setValue(entry.key, entry.value, entry.section, replace);
  return true;
}

bool Configurator::setEntriesInSectionUnlocked(const std::vector<ConfigEntry>& entries,
                                               const std::string& section, bool replace) {
  const std::string sectionKey = sectionName(section, true);
  for (const ConfigEntry& entry : entries) setValue(entry.key, entry.value, sectionKey, replace);
  return true;
}

void Configurator::appendEntries(const std::string& section, const KeyMap& keys,
                                 std::vector<ConfigEntry>& entries) const {
  // A key with several values gives one entry per value.
  for (const KeyMap::value_type& stored : keys) {
    Expansion expansion;
    expansion.inProgress.insert(entryMarker(section, stored.first));
    ConfigEntry entry;
    entry.key = stored.first;
    entry.value = expand(stored.second, expansion);
    entry.section = section;
    entries.push_back(entry);
  }
}

bool Configurator::getAllEntriesUnlocked(std::vector<ConfigEntry>& entries) const {
  entries.clear();
  for (const SectionMap::value_type& section : sections_) {
    appendEntries(section.first, section.second, entries);
  }
  return true;
}

bool Configurator::getEntriesUnlocked(std::vector<ConfigEntry>& entries,
                                      const std::string& section) const {
  entries.clear();
  const std::string sectionKey = toUpper(section);
  const KeyMap* keys = findSection(sectionKey);
  // An unknown section gives an empty list and still true, unlike getValuesUnlocked.
  if (keys != nullptr) appendEntries(sectionKey, *keys, entries);
  return true;
}

bool Configurator::loadUnlocked(const std::string& path) {
  std::string content;
  // The file is read completely before parse clears the old entries, so an unreadable file leaves
  // them in place.
  if (!platform::readFile(path, content)) return false;
  std::istringstream in(content);
  parse(in);
  return true;
}

bool Configurator::saveUnlocked(const std::string& path) const {
  std::ostringstream out;
  write(out);
  // Written as the configuration's save writes it: through a link of the
  // rule at path, into the directory reached.
  std::string error;
  if (platform::writeFileAtomically(path, out.str(),
                                    platform::LastLink::kFollowedFromTrustedDirectories, &error)) {
    return true;
  }
  QV_LOG_ERROR("Unable to save " << path << ": " << error);
  return false;
}

void Configurator::parse(std::istream& in) {
  clearUnlocked();
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a "\r\n" line end in the text.
    if (!line.empty() && line[line.size() - 1] == '\r') line.erase(line.size() - 1);
    line = trimSpaces(line);
    if (line.empty() || line[0] == '#' || line[0] == '/') continue;
    std::string::size_type equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = toUpper(line.substr(0, equals));
    // A value is cut at every comma, so "Server=a,b,c" gives three values. A user parameter is cut
    // at the first comma only, because its command may contain commas: "UserParameter=x,run 1,2"
    // gives "x" and "run 1,2".
    const bool nameAndCommand = key == "USERPARAMETER";
    std::string::size_type start = equals + 1;
    std::string::size_type comma;
    while ((comma = line.find(',', start)) != std::string::npos) {
      setTypedValue(key, line.substr(start, comma - start), defaultSection_, false);
      start = comma + 1;
      if (nameAndCommand) break;
    }
    setTypedValue(key, line.substr(start), defaultSection_, false);
  }
}

// Writes the stored texts with their tags unexpanded, so a saved file keeps the tags rather than
// the values of the moment.
void Configurator::write(std::ostream& out) const {
  for (const SectionMap::value_type& section : sections_) {
    out << "[" << section.first << "]\n";
    for (const KeyMap::value_type& entry : section.second) {
      out << entry.first << " = " << entry.second << "\n";
    }
    out << "\n";
  }
}

std::string Configurator::expandValue(const std::string& text) const {
  Expansion expansion;
  return expand(text, expansion);
}

std::string Configurator::resolveTag(const std::string& inner, TagKind kind) const {
  Expansion expansion;
  return resolve(inner, kind, expansion);
}

// Replaces tags kind by kind. In "id-<env>HOME</env>" the tag opens at 3 and its inner text "HOME"
// runs from 8 to 12; with HOME set to /root the result is "id-/root". After each replacement the
// search starts again at the front, so tags of the same kind that the replacement brought in are
// expanded too.
std::string Configurator::expand(const std::string& text, Expansion& expansion) const {
  std::string result(text);
  for (TagKind kind : kTagOrder) {
    const std::string name = kTagNames[kind];
    const std::string opener = "<" + name + ">";
    const std::string closer = "</" + name + ">";
    while (expansion.replacementsLeft > 0) {
      // Tag names match in either case, while the inner text is taken from the original so that
      // its own case survives.
      const std::string lower = toLower(result);
      std::string::size_type open = lower.find(opener);
      if (open == std::string::npos) break;
      std::string::size_type innerStart = open + opener.size();
      std::string::size_type close = lower.find(closer, innerStart);
      // An opening tag without its closing tag ends the pass for this kind and stays in the text.
      if (close == std::string::npos) break;
      // Counted before resolve runs, since a reference expands its target from the same allowance.
      --expansion.replacementsLeft;
      const std::string inner = result.substr(innerStart, close - innerStart);
      result.replace(open, close + closer.size() - open, resolve(inner, kind, expansion));
    }
  }
  return result;
}

// A tag that cannot be resolved yields its inner text, so the markup disappears but the name stays
// visible.
std::string Configurator::resolve(const std::string& inner, TagKind kind,
                                  Expansion& expansion) const {
  std::string value;
  switch (kind) {
    case REF_TAG: {
      // The first colon separates section and key: "net:port" reads PORT in section NET.
      std::string::size_type colon = inner.find(':');
      bool found = colon == std::string::npos
                       ? lookup(inner, value, DEFAULT_SECTION, expansion)
                       : lookup(inner.substr(colon + 1), value, inner.substr(0, colon), expansion);
      return found ? value : inner;
    }
    case ENV_TAG: {
      const char* variable = std::getenv(inner.c_str());
      return variable == nullptr ? inner : std::string(variable);
    }
    case SYS_TAG:
      // The command runs anew on each read of the value; nothing is kept from one read to the
      // next.
      return platform::runCommandFirstLine(inner, value) ? value : inner;
    case FUNC_TAG:
      // Unlike the tag names, these function names must be in upper case.
      if (inner == "PID") return std::to_string(platform::currentProcessId());
      if (inner == "THREAD") return std::to_string(platform::currentThreadId());
      return inner;
  }
  return inner;
}

// This method and those below hold the lock for the whole call. For the readers that includes tag
// expansion, so a command started by a sys tag keeps other callers waiting until it returns.
void Configurator::clear() {
  Lock guard(lock_);
  clearUnlocked();
}

bool Configurator::setValues(const std::string& key, const std::vector<std::string>& values,
                             const std::string& section, bool replace) {
  Lock guard(lock_);
  return setValuesUnlocked(key, values, section, replace);
}

bool Configurator::getValues(const std::string& key, std::vector<std::string>& values,
                             const std::string& section) const {
  Lock guard(lock_);
  return getValuesUnlocked(key, values, section);
}

// One lock spans the whole list, so another locked call sees none or all of its entries.
bool Configurator::setEntries(const std::vector<ConfigEntry>& entries, bool replace) {
  Lock guard(lock_);
  return setEntriesUnlocked(entries, replace);
}

bool Configurator::setEntriesInSection(const std::vector<ConfigEntry>& entries,
                                       const std::string& section, bool replace) {
  Lock guard(lock_);
  return setEntriesInSectionUnlocked(entries, section, replace);
}

bool Configurator::getAllEntries(std::vector<ConfigEntry>& entries) const {
  Lock guard(lock_);
  return getAllEntriesUnlocked(entries);
}

bool Configurator::getEntries(std::vector<ConfigEntry>& entries,
                              const std::string& section) const {
  Lock guard(lock_);
  return getEntriesUnlocked(entries, section);
}

// The lock is taken before the file is read, so no other locked call can observe the moment
// between clearing and refilling.
bool Configurator::load(const std::string& path) {
  Lock guard(lock_);
  return loadUnlocked(path);
}

bool Configurator::save(const std::string& path) const {
  Lock guard(lock_);
  return saveUnlocked(path);
}

}  // namespace quorvanta
