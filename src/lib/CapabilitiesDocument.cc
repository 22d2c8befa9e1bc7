/*
 * Builds the XML text that describes the host's processors, interfaces, memories, storages and the
 * system itself. For each section the retriever delivers a list of records, a DocumentWriter turns
 * their fields into escaped child elements, and the retriever's capability fragments for that
 * record are appended before its element is closed. The whole build runs under one process-wide
 * lock, and the retriever's cache is cleared at its end, still under the lock.
 */
#include "lib/CapabilitiesDocument.h"

#include <memory>
#include <mutex>
#include <vector>

#include "lib/DataRetriever.h"
#include "lib/LogManager.h"
#include "lib/XmlText.h"

namespace quorvanta {

namespace {

// Leaves four elements open: discovery, hosts, host and capabilities. kEnd closes them in reverse
// order, so the two must be changed together.
const char kBeginning[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <discovery> <hosts> <host address=\"constant\"> "
    "<capabilities>";
const char kEnd[] = "</capabilities></host></hosts></discovery>";

// Collects the document in one string. It does not check nesting, so callers have to pair each
// open with a close of the same tag.
class DocumentWriter {
 public:
  // The text starts with the opening part, so it is complete only after kEnd has been added with
  // raw.
  explicit DocumentWriter(DataRetriever& retriever) : retriever_(retriever), text_(kBeginning) {}

  void open(const char* tag) { text_ += std::string("<") + tag + ">"; }
  void close(const char* tag) { text_ += std::string("</") + tag + ">"; }
  // Adds text without escaping; use it for markup only and child for values.
  void raw(const std::string& text) { text_ += text; }

  void child(const char* tag, const std::string& value) {
    open(tag);
    // Only the value is escaped, so that a name such as "A & B" does not break the document. Tags
    // are written as given.
    text_ += escapeXmlContent(value);
    close(tag);
  }

  // The fragments that the retriever's capability operation appends for the key.
  template <typename Operation>
  void fragments(Operation operation, const std::string& key) {
    // The fragments are already XML and are added unescaped; escaping them would turn their tags
    // into plain text. A record without fragments adds nothing.
    std::vector<std::string> texts;
    std::string error;
    (retriever_.*operation)(texts, key, error);
    for (const std::string& text : texts) text_ += text;
  }

  std::string text() const { return text_; }

 private:
  DataRetriever& retriever_;
  std::string text_;
};

// The records a listing delivered, owned while the section is written.
template <typename Record>
std::vector<std::unique_ptr<Record>> owned(const std::vector<Record*>& records) {
  std::vector<std::unique_ptr<Record>> result;
  for (Record* record : records) result.emplace_back(record);
  return result;
}

// Removable media are left out of the document. The types are compared as exact strings.
bool isDroppedStorage(const DiskInfo& disk) {
  return disk.storageType == "FLOPPY_DISK" || disk.storageType == "COMPACT_DISC" ||
         disk.storageType == "DRIVE_REMOVABLE";
}

void writeCpus(DataRetriever& retriever, DocumentWriter& out) {
  std::vector<CpuInfo*> listed;
  std::string error;
  retriever.getCpus(listed, error);
  out.open("cpus");
  // The loop keeps the vector returned by owned alive until it ends, and the records are deleted
  // with it. The raw pointers in listed must not be used after that.
  for (const auto& cpu : owned(listed)) {
    if (!cpu) continue;
    out.open("cpu");
    out.child("name", cpu->name);
    out.child("description", cpu->description);
    out.child("index", std::to_string(cpu->index));
    // Processors are looked up by their index as text, whereas interfaces and memories use their
    // name.
    out.fragments(&DataRetriever::getCpuCapabilities, std::to_string(cpu->index));
    out.close("cpu");
  }
  out.close("cpus");
}

void writeInterfaces(DataRetriever& retriever, DocumentWriter& out) {
  std::vector<InterfaceInfo*> listed;
  std::string error;
  retriever.getInterfaces(listed, error, false);
  // Counts what the retriever listed, including null entries that the loop skips.
  QV_LOG_DEBUG("Number of Interfaces = " << listed.size());
  out.open("interfaces");
  for (const auto& adapter : owned(listed)) {
    if (!adapter) continue;
    out.open("interface");
    out.child("name", adapter->name);
    out.child("description", adapter->description);
    out.child("admin-status", adapter->adminStatus);
    out.child("operational-status", adapter->operationalStatus);
    out.child("interface-type", adapter->type);
    out.fragments(&DataRetriever::getInterfaceCapabilities, adapter->name);
    out.close("interface");
  }
  out.close("interfaces");
}

void writeMemories(DataRetriever& retriever, DocumentWriter& out) {
  std::vector<MemoryInfo*> listed;
  std::string error;
  retriever.getMemories(listed, error);
  QV_LOG_DEBUG("Number of Memories = " << listed.size());
  // The section's tags are written even when nothing was listed, so a reader finds an empty
  // element rather than none.
  out.open("memories");
  for (const auto& memory : owned(listed)) {
    if (!memory) continue;
    out.open("memory");
    out.child("name", memory->name);
    out.child("description", memory->description);
    out.child("storage-type", memory->storageType);
    out.fragments(&DataRetriever::getMemoryCapabilities, memory->name);
    out.close("memory");
  }
  out.close("memories");
}

void writeStorages(DataRetriever& retriever, DocumentWriter& out) {
  std::vector<DiskInfo*> listed;
  std::string error;
  retriever.getDisks(listed, error);
  // Logged before the filter: with four disks, one of them a COMPACT_DISC, the log says 4 and the
  // document holds 3.
  QV_LOG_DEBUG("Number of Storages = " << listed.size());
  out.open("storages");
  for (const auto& disk : owned(listed)) {
    // The null test has to come first, because isDroppedStorage gets the record by reference.
    if (!disk || isDroppedStorage(*disk)) continue;
    out.open("storage");
    out.child("name", disk->name);
    out.child("description", disk->description);
    out.child("mount", disk->mount);
    out.child("storage-type", disk->storageType);
    // The key here is the description, not the name as for interfaces and memories.
    out.fragments(&DataRetriever::getFileSystemCapabilities, disk->description);
    out.close("storage");
  }
  out.close("storages");
}

// There is one host, so this section has no list; the record lives on the stack and needs no
// freeing.
void writeSystemDescription(DataRetriever& retriever, DocumentWriter& out) {
  HostInfo host;
  std::string error;
  retriever.getHostInfo(host, error);
  out.open("system-description");
  out.child("description", host.description);
  out.child("up-time", std::to_string(host.upTime));
  out.child("contact", host.contact);
  out.child("name", host.name);
  out.child("location", host.location);
  out.child("organization", host.organization);
  out.fragments(&DataRetriever::getHostCapabilities, host.name);
  out.close("system-description");
}

}  // namespace

std::string buildCapabilitiesDocument(DataRetriever& retriever) {
  // Requests build documents on many threads; the retriever's disk listing
  // and cache clearing must not run at the same time.
  static std::mutex* oneAtATime = new std::mutex();
  // Held until the function returns, so it covers clearCache as well: the cache is not emptied
  // while another request is still writing its sections.
  std::lock_guard<std::mutex> guard(*oneAtATime);
  DocumentWriter out(retriever);
  writeCpus(retriever, out);
  writeInterfaces(retriever, out);
  writeMemories(retriever, out);
  writeStorages(retriever, out);
  writeSystemDescription(retriever, out);
  out.raw(kEnd);
  retriever.clearCache();
  return out.text();
}

}  // namespace quorvanta
