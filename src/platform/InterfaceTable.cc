/*
 * Turns the text of net/dev into interface rows sorted by index. parseRow takes one line, rejects
 * it unless a colon and sixteen numbers are there, and looks up the index in sysfs. Rows gather in
 * a local vector and reach the caller's only after sorting, so a failed read leaves that one
 * untouched. The interface count comes from a full read of the same table.
 */
#include "platform/InterfaceTable.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/ProcFs.h"
#include "platform/SysFs.h"

namespace quorvanta {
namespace platform {

namespace {

// Columns of net/dev after "name:": receive bytes, packets, errs, drop, fifo,
// frame, compressed, multicast; transmit bytes, packets, errs, drop, ...
enum Column {
  kRxBytes = 0, kRxPackets = 1, kRxErrors = 2, kRxDrop = 3, kRxMulticast = 7,
  kTxBytes = 8, kTxPackets = 9, kTxErrors = 10, kTxDrop = 11, kColumns = 16
};

// Keeps the low 32 bits: 4294967301 becomes 5.
uint32_t low32(unsigned long long value) { return static_cast<uint32_t>(value); }

bool parseRow(const std::string& line, InterfaceRow* row) {
  std::string::size_type colon = line.find(':');
  // The heading lines of net/dev have no colon and drop out here.
  if (colon == std::string::npos) return false;
  std::string::size_type start = line.find_first_not_of(' ');
  std::istringstream values(line.substr(colon + 1));
  unsigned long long column[kColumns];
  for (unsigned long long& value : column) {
    if (!(values >> value)) return false;
  }
  // Names are padded on the left: "  eth0: 12" has start 2 and colon 6, which gives "eth0".
  row->description = line.substr(start, colon - start);
  row->inOctets = low32(column[kRxBytes]);
  row->inDiscards = low32(column[kRxDrop]);
  row->inErrors = low32(column[kRxErrors]);
  row->inNUcastPkts = low32(column[kRxMulticast]);
  // The min keeps the unsigned subtraction from wrapping: 10 packets with 3 multicast give 7, and
  // 5 with 7 give 0.
  row->inUcastPkts = low32(column[kRxPackets] - std::min(column[kRxPackets], column[kRxMulticast]));
  row->outOctets = low32(column[kTxBytes]);
  row->outDiscards = low32(column[kTxDrop]);
  row->outErrors = low32(column[kTxErrors]);
  row->outUcastPkts = low32(column[kTxPackets]);
  std::string index;
  if (readSysValue("class/net/" + row->description + "/ifindex", &index)) {
    row->index = static_cast<uint32_t>(strtoul(index.c_str(), nullptr, 10));
  }
  return true;
}

}  // namespace

bool getInterfaceTable(std::vector<InterfaceRow>* rows) {
  std::string content;
  if (!readProcFile("net/dev", &content)) return false;
  std::istringstream lines(content);
  std::string line;
  std::vector<InterfaceRow> found;
  while (std::getline(lines, line)) {
    InterfaceRow row;
    if (parseRow(line, &row)) found.push_back(row);
  }
  // Being stable, the sort keeps interfaces with equal indexes, such as those left at 0, in
  // net/dev order.
  std::stable_sort(found.begin(), found.end(),
                   [](const InterfaceRow& a, const InterfaceRow& b) { return a.index < b.index; });
  rows->insert(rows->end(), found.begin(), found.end());
  return true;
}

bool getNumberOfInterfaces(uint32_t* count) {
  std::vector<InterfaceRow> rows;
  if (!getInterfaceTable(&rows)) return false;
  *count = static_cast<uint32_t>(rows.size());
  return true;
}

}  // namespace platform
}  // namespace quorvanta
