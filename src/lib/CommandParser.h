#ifndef QUORVANTA_LIB_COMMANDPARSER_H_
#define QUORVANTA_LIB_COMMANDPARSER_H_

#include <map>
#include <memory>
#include <string>

#include "lib/MetricCommand.h"
#include "lib/MetricItem.h"

namespace quorvanta {

class StatsManager;

// Turns one request text into a MetricCommand: cleans the text, splits the
// key from its argument list, follows aliases, maps the external key to a
// group and function by a fixed table, and splits the arguments.
//
// Request: key [ "(" arguments ")" ]; the last ")" closes the list and what
// follows it is ignored; arguments are separated by commas and trimmed.
//
// Stateless: any thread may parse. The alias table and the registry belong
// to CmdProcessor and are read under its registry lock, one lookup at a time.
class CommandParser {
 public:
  typedef std::map<std::string, std::string> AliasTable;
  typedef std::map<std::string, std::unique_ptr<MetricItem>> Registry;

  virtual ~CommandParser() {}

  // Fills the command. Throws InvalidArgException "Incoming request empty."
  // for an empty text; any failure of the split is logged and raised again as
  // an Exception with the same message, code, file and line. Counts nothing.
  void parse(const std::string& request, MetricCommand& command,
             const AliasTable& aliases) const;

  // The group registered under the command's metric, or null: then the
  // request is counted as invalid and logged.
  MetricItem* findMetric(const MetricCommand& command, const Registry& registry,
                         StatsManager* stats) const;

  // The text as the parser reads it: bytes 0-29 and 127 removed, blanks
  // trimmed.
  static std::string clean(const std::string& request);

  // Cleans the text, resolves the key and splits the arguments. Throws InvalidArgException
  // "Malformed command." for a "(" without a later ")" and "Alias loop." when
  // aliases do not end within 16 steps.
  void splitKeyAndArgs(const std::string& request, MetricCommand& command,
                       const AliasTable& aliases) const;

  // Follows aliases from the trimmed key, then maps the final key.
  void resolveAlias(const std::string& key, MetricCommand& command,
                    const AliasTable& aliases) const;

  // The key that the request's own key leads to through aliases, read from
  // the cleaned text as a parse reads it. Throws "Alias loop." as
  // resolveAlias does.
  std::string finalKey(const std::string& request, const AliasTable& aliases) const;

  // Whether the key is one of the key table's.
  static bool isTableKey(const std::string& key);

  // Metric and function from the key table; any other key becomes the metric
  // with an empty function.
  void mapKey(const std::string& key, MetricCommand& command) const;

  // Splits the part that begins with "(" into the command's arguments.
  void parseArguments(const std::string& argumentPart, MetricCommand& command) const;

  // The debug line of a parsed command: "Processing command | Metrics=...
  // Function=... ArgsNum=n", with " Arg 0=" and the first argument (passwords
  // masked) when withFirstArgument and there is one.
  static std::string describe(const MetricCommand& command, bool withFirstArgument);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_COMMANDPARSER_H_
