#ifndef QUORVANTA_LIB_CAPABILITIESDOCUMENT_H_
#define QUORVANTA_LIB_CAPABILITIESDOCUMENT_H_

#include <string>

namespace quorvanta {

class DataRetriever;

// The capabilities description of the host: one XML document on one line,
// rooted at "discovery", listing the retriever's processors, interfaces,
// memories, storages (but floppy, optical and removable drives) and system
// description, each followed by the request fragments that apply to it.
// Record texts are escaped; the fragments are XML already. A section whose
// listing fails stays empty. Clears the retriever's cache afterwards; an
// exception of the retriever passes to the caller. One document is built at
// a time, whatever the thread.
std::string buildCapabilitiesDocument(DataRetriever& retriever);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CAPABILITIESDOCUMENT_H_
