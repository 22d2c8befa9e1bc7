#ifndef QUORVANTA_LIB_LDAPCLIENT_H_
#define QUORVANTA_LIB_LDAPCLIENT_H_

#include <string>
#include <vector>

// Handles of the LDAP client library, declared here so that its header stays
// inside LdapClient.cc.
typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;
typedef struct berelement BerElement;

// Reads the naming contexts of a directory server's root entry, anonymously.
// The library handles of the query are kept until the next query or until
// the client is destroyed; a client is used on one thread at a time.
class LdapClient {
 public:
  LdapClient();
  virtual ~LdapClient();

  // Searches the root entry of host:port for "namingContexts" with a time
  // limit of one second. True when an entry came back; false, logged at
  // debug level, when the connection handle cannot be made, the search fails
  // or nothing came back. A query first ends the one before it.
  bool queryNamingContexts(const std::string& host, int port);

  // The values of the entry's first attribute after a successful query.
  std::vector<std::string> getValues() const;

 private:
  LdapClient(const LdapClient&) = delete;
  LdapClient& operator=(const LdapClient&) = delete;

  // Frees every handle of the last query and closes its connection.
  void release();

  LDAP* connection_;
  LDAPMessage* result_;
  LDAPMessage* entry_;  // part of result_
  BerElement* iterator_;
  char* attribute_;
  char** values_;
};

#endif  // QUORVANTA_LIB_LDAPCLIENT_H_
