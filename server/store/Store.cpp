#include "server/store/Store.h"

#include "server/store/PgStore.h"
#include "server/store/SqliteStore.h"

namespace server {

bool Store::IsPostgresLocation(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string Store::Redacted(const std::string& location) {
  if (!IsPostgresLocation(location)) return location;
  std::string out = location;
  // postgresql://user:password@host/...: the password sits between the first ':' after the
  // scheme and the last '@' before the path.
  const size_t authority = out.find("://") + 3;
  const size_t pathStart = out.find_first_of("/?", authority);
  const size_t at = out.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (at != std::string::npos && at >= authority) {
    const size_t colon = out.find(':', authority);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=secret&...
  for (size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
    if (p > 0 && out[p - 1] != '?' && out[p - 1] != '&') continue;
    const size_t start = p + 9;
    const size_t end = out.find('&', start);
    out.replace(start, (end == std::string::npos ? out.size() : end) - start, "***");
  }
  return out;
}

std::unique_ptr<Store> Store::Open(const std::string& location, const StoreOptions& options) {
  if (location.empty()) throw EStoreError("no database given");
  if (IsPostgresLocation(location)) return std::make_unique<PgStore>(location, options);
  return std::make_unique<SqliteStore>(location, options);
}

}  // namespace server
