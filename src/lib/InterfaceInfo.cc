/*
 * Writes the fields of an interface record and of a CPU record to the debug log, one message for
 * each field between a title and a closing line.
 */
#include "quorvanta/InterfaceInfo.h"

#include "lib/LogManager.h"

namespace quorvanta {

void InterfaceInfo::dump() const {
  QV_LOG_DEBUG("###InterfaceInfo###");
  // The brackets show where a value begins and ends, so an empty text or blanks at its ends can be
  // seen.
  QV_LOG_DEBUG("name = [" << name << "]");
  QV_LOG_DEBUG("assetname = [" << assetname << "]");
  QV_LOG_DEBUG("ip = [" << ip << "]");
  QV_LOG_DEBUG("mac = [" << mac << "]");
  QV_LOG_DEBUG("index = [" << index << "]");
  QV_LOG_DEBUG("description = [" << description << "]");
  QV_LOG_DEBUG("adminStatus = [" << adminStatus << "]");
  QV_LOG_DEBUG("operationalStatus = [" << operationalStatus << "]");
  QV_LOG_DEBUG("type = [" << type << "]");
  QV_LOG_DEBUG("######");
}

void CpuInfo::dump() const {
  QV_LOG_DEBUG("###CpuInfo###");
  QV_LOG_DEBUG("name = [" << name << "]");
  QV_LOG_DEBUG("assetname = [" << assetname << "]");
  QV_LOG_DEBUG("description = [" << description << "]");
  QV_LOG_DEBUG("index = [" << index << "]");
  QV_LOG_DEBUG("speed = [" << speed << "]");
  QV_LOG_DEBUG("######");
}

}  // namespace quorvanta
