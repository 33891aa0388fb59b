#include "server/store/Store.h"

#include <charconv>

#include "server/store/PgStore.h"
#include "server/store/SqliteStore.h"

namespace server {
namespace {

// The bulk writers of a store without a bulk path of its own: one statement per row, which is
// fast where the statements are cheap (SQLite, in process).
class RowByRowSink : public RowSink {
 public:
  RowByRowSink(StoreSession& session, ListKind kind, bool pairs) : session_(session), kind_(kind), pairs_(pairs) {}

  void Add(std::span<const std::string_view> row) override {
    if (!pairs_) {
      session_.PutMaster(kind_, row);
      ++stored_;
      return;
    }
    const size_t width = kind_ == ListKind::Branch ? 2 : 3;
    if (row.size() != width) throw EStoreError("related row of the wrong width");
    if (session_.InsertPair(kind_, row[0], row[1], width == 3 ? row[2] : std::string_view())) ++stored_;
  }
  int64_t Finish() override { return stored_; }

 private:
  StoreSession& session_;
  ListKind kind_;
  bool pairs_;
  int64_t stored_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> StoreSession::PutMasters(ListKind kind) {
  return std::make_unique<RowByRowSink>(*this, kind, false);
}

std::unique_ptr<RowSink> StoreSession::InsertPairs(ListKind kind) {
  if (kind == ListKind::Product) throw EStoreError("internal error: a related list was expected");
  return std::make_unique<RowByRowSink>(*this, kind, true);
}

int64_t StoredNumber(std::string_view text, std::string_view column) {
  int64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, n);
  if (text.empty() || error != std::errc() || stop != end) {
    throw EStoreError("the store holds \"" + std::string(text.substr(0, 40)) + "\" in " + std::string(column) +
                      ", where a whole number belongs");
  }
  return n;
}

void Store::Probe(std::chrono::milliseconds) { OpenSession()->MasterDataVersion(); }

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
