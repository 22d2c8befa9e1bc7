/*
 * Holds the shared state and printing of the error family, and the destructor bodies of its
 * classes.
 */
#include "lib/Exception.h"

namespace quorvanta {

// A null message or file becomes an empty string, since a std::string cannot be built from null.
Exception::Exception(const char* file, int line, const char* message, int code)
    : message_(message ? message : ""),
      code_(code),
      line_(line),
      file_(file ? file : "") {}

Exception::Exception(const Exception& other)
    : message_(other.message_),
      code_(other.code_),
      line_(other.line_),
      file_(other.file_) {}

Exception::~Exception() {}

const char* Exception::what() const { return message_.c_str(); }

std::ostream& operator<<(std::ostream& os, const Exception& e) {
  os << '[' << e.getCode() << "] \"" << e.getMessage() << "\" raised from "
     << e.getFile() << ':' << e.getLine() << '.' << std::endl;
  return os;
}

// QV_DECLARE_EXCEPTION only declares these destructors, so a class added there needs its body here
// too.
InvalidArgException::~InvalidArgException() {}
MemoryException::~MemoryException() {}
ProcessingException::~ProcessingException() {}
UnsupportedException::~UnsupportedException() {}
SocketException::~SocketException() {}
SystemException::~SystemException() {}

}  // namespace quorvanta
