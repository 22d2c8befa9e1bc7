#ifndef QUORVANTA_LIB_WIN32_DISKNAMES_H_
#define QUORVANTA_LIB_WIN32_DISKNAMES_H_

#include <string>

namespace quorvanta {

// The texts of the disk discovery: how the names that WMI and the storage
// tool report are cleaned before the disk merge compares them.

// Removes the control bytes 0-29 and 127. Bytes from 128 up are kept: they
// are the UTF-8 of names that other requests must be able to name again.
std::string removeControlBytes(const std::string& text);

// Each doubled backslash becomes one, in one pass from the left, so that four
// backslashes give two ("\\\\server" is the share "\\server").
std::string unescapeBackslashes(const std::string& text);

// Inside the quoted values of WMI paths a backslash and a double quote are
// escaped by a backslash; both are un-escaped in one pass from the left.

// A WMI path property: un-escaped, its first two unescaped double quotes
// removed, then the first "Win32_Directory.Name=" removed.
// `Win32_Directory.Name="C:\\mnt"` gives C:\mnt.
std::string cleanWmiPath(const std::string& text);

// A network connection's PartComponent split into the share and the local
// name (the drive): the quoted value after ".Name=", un-escaped. "<share>
// (<local>)" gives both parts; a value without " (" is the share and the
// local name. The local name runs to the last ")", so a Linux mount point
// fits as well as a drive.
void splitNetworkConnection(const std::string& partComponent, std::string* share,
                            std::string* local);

// ASCII letters upper-cased.
std::string upperCased(const std::string& text);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_DISKNAMES_H_
