#ifndef QUORVANTA_LIB_EXCEPTION_H_
#define QUORVANTA_LIB_EXCEPTION_H_

#include <ostream>
#include <string>

namespace quorvanta {

// The base of the system's error family: a message, a code (0 unless a system
// error code is handed on) and the source file and line of the throw.
class Exception {
 public:
  Exception(const char* file, int line, const char* message, int code);
  Exception(const Exception& other);
  virtual ~Exception();

  virtual const char* what() const;

  int getCode() const { return code_; }
  int getLine() const { return line_; }
  std::string getMessage() const { return message_; }
  std::string getFile() const { return file_; }

 private:
  std::string message_;
  int code_;
  int line_;
  std::string file_;
};

// Prints: [code] "message" raised from file:line.
std::ostream& operator<<(std::ostream& os, const Exception& e);

#define QV_DECLARE_EXCEPTION(Name)                                      \
  class Name : public Exception {                                       \
   public:                                                              \
    Name(const char* file, int line, const char* message, int code)     \
        : Exception(file, line, message, code) {}                       \
    Name(const Name& other) : Exception(other) {}                       \
    ~Name() override;                                                   \
  }

QV_DECLARE_EXCEPTION(InvalidArgException);
QV_DECLARE_EXCEPTION(MemoryException);
QV_DECLARE_EXCEPTION(ProcessingException);
QV_DECLARE_EXCEPTION(UnsupportedException);
QV_DECLARE_EXCEPTION(SocketException);
QV_DECLARE_EXCEPTION(SystemException);

#undef QV_DECLARE_EXCEPTION

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_EXCEPTION_H_
