// The library's classic synchronous calls (ldap_init, ldap_search_st,
// ldap_get_values, ldap_unbind) are behind LDAP_DEPRECATED.
#define LDAP_DEPRECATED 1
#include "lib/LdapClient.h"

#include <ldap.h>
#include <sys/time.h>

#include "lib/LogManager.h"

namespace {

const int kTimeLimitSeconds = 1;

}  // namespace

LdapClient::LdapClient()
    : connection_(nullptr),
      result_(nullptr),
      entry_(nullptr),
      iterator_(nullptr),
      attribute_(nullptr),
      values_(nullptr) {}

LdapClient::~LdapClient() { release(); }

void LdapClient::release() {
  if (values_ != nullptr) ldap_value_free(values_);
  if (attribute_ != nullptr) ldap_memfree(attribute_);
  // The 0 leaves the iterator's buffer alone, since it belongs to the result freed next. entry_
  // points into that result too and is never freed itself.
  if (iterator_ != nullptr) ber_free(iterator_, 0);
  if (result_ != nullptr) ldap_msgfree(result_);
  if (connection_ != nullptr) ldap_unbind(connection_);
  // Cleared handles make a repeated call harmless, as when the destructor follows a query that
  // released the one before.
  values_ = nullptr;
  attribute_ = nullptr;
  iterator_ = nullptr;
  result_ = nullptr;
  entry_ = nullptr;
  connection_ = nullptr;
}

bool LdapClient::queryNamingContexts(const std::string& host, int port) {
  release();  // a query before this one
  // This only prepares a handle; the connection is made by the search, so an unreachable host
  // shows up there as an error code.
  connection_ = ldap_init(host.c_str(), port);
  if (connection_ == nullptr) {
    QV_LOG_DEBUG("LDAP - initialization failed [" << host << ":" << port << "]");
    return false;
  }
  timeval limit = {kTimeLimitSeconds, 0};
  // The search's time limit covers waiting for the answer; the connection
  // is bounded by the same time, so an unreachable host cannot hold the caller.
  ldap_set_option(connection_, LDAP_OPT_NETWORK_TIMEOUT, &limit);

  char namingContexts[] = "namingContexts";
  char* attributes[] = {namingContexts, nullptr};
  // An empty base with base scope reads just the root entry, and the 0 asks for values as well as
  // attribute names.
  const int code = ldap_search_st(connection_, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes,
                                  0, &limit, &result_);
  if (code != LDAP_SUCCESS) {
    QV_LOG_DEBUG("LDAP - serching failed [" << host << "] [" << ldap_err2string(code) << "]");
    return false;
  }
  entry_ = ldap_first_entry(connection_, result_);
  if (entry_ == nullptr) {
    QV_LOG_DEBUG("LDAP - empty sort result. [" << host << "] [" << ldap_err2string(code) << "]");
    return false;
  }
  attribute_ = ldap_first_attribute(connection_, entry_, &iterator_);
  // An entry without the attribute leaves values_ null, yet the query still succeeds and getValues
  // answers an empty list.
  if (attribute_ != nullptr) values_ = ldap_get_values(connection_, entry_, attribute_);
  return true;
}

std::vector<std::string> LdapClient::getValues() const {
  std::vector<std::string> values;
  // The library ends the array with a null pointer, which stops the loop.
  for (char** value = values_; value != nullptr && *value != nullptr; ++value) {
    values.push_back(*value);
  }
  return values;
}
