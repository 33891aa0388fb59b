#include "server/store/Store.h"

#include <array>
#include <charconv>
#include <chrono>
#include <functional>

#include "server/store/PgStore.h"
#include "server/store/SqliteStore.h"
#include "server/store/StoreSchema.h"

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

// The rows of some products of a related list: each product's rows read by one statement and
// held until handed out (a product has a few rows).
class ProductRowsCursor : public RowCursor {
 public:
  using ReadOne = std::function<std::vector<std::vector<std::string>>(std::string_view product)>;
  ProductRowsCursor(std::vector<std::string> products, ReadOne read)
      : products_(std::move(products)), read_(std::move(read)) {}

  bool Next() override {
    while (next_ == rows_.size()) {
      if (product_ == products_.size()) return false;
      rows_ = read_(products_[product_++]);
      next_ = 0;
    }
    const std::vector<std::string>& row = rows_[next_++];
    row_.assign(row.begin(), row.end());
    return true;
  }
  std::span<const std::string_view> Row() const override { return row_; }

 private:
  std::vector<std::string> products_;
  ReadOne read_;
  size_t product_ = 0;
  std::vector<std::vector<std::string>> rows_;
  size_t next_ = 0;
  std::vector<std::string_view> row_;
};

// The old changes are forgotten when a version is a multiple of this.
constexpr int64_t kPruneEvery = 1024;

// The one number a statement of the list versions answers.
int64_t OneNumber(const std::vector<std::vector<std::string>>& rows, const char* name) {
  const std::string column = std::string(ControlTable().name) + "." + name;
  if (rows.size() != 1 || rows[0].size() != 1) throw EStoreError("the store holds no " + column);
  return StoredNumber(rows[0][0], column);
}

}  // namespace

StoreSession::StatementRows StoreSession::RunAccess(AccessStatement which, std::span<const std::string_view> args) {
  return Rows(statements_.Access(which), args);
}

StoreSession::StatementRows StoreSession::RunChange(ChangeStatement which, std::span<const std::string_view> args) {
  return Rows(statements_.Change(which), args);
}

StoreSession::StatementRows StoreSession::ProductRowsOf(ListKind kind, std::string_view productKey) {
  const std::array<std::string_view, 1> args{productKey};
  return Rows(statements_.ProductRows(kind), args);
}

int64_t StoreSession::ListVersion() {
  return OneNumber(RunChange(ChangeStatement::kListVersion, {}).rows, kListVersionName);
}

std::optional<std::vector<std::string>> StoreSession::ChangedProducts(ListKind kind, int64_t since, size_t most) {
  const int64_t oldest = OneNumber(RunChange(ChangeStatement::kOldestListVersion, {}).rows, kOldestListVersionName);
  if (since < oldest || since > ListVersion()) return std::nullopt;
  const std::string list = std::to_string(RelatedIndex(kind) + 1);
  const std::string after = std::to_string(since);
  const std::string limit = std::to_string(most + 1);
  const std::array<std::string_view, 3> args{list, after, limit};
  std::vector<std::string> products;
  for (auto& row : RunChange(ChangeStatement::kChangedProducts, args).rows) {
    if (row.size() != 1) throw EStoreError("the store answered a changed product of the wrong width");
    products.push_back(std::move(row[0]));
  }
  if (products.size() > most) return std::nullopt;
  return products;
}

std::unique_ptr<RowCursor> StoreSession::ReadProductRows(ListKind kind, std::vector<std::string> productKeys) {
  RelatedIndex(kind);  // raises for the product list
  return std::make_unique<ProductRowsCursor>(std::move(productKeys), [this, kind](std::string_view product) {
    return ProductRowsOf(kind, product).rows;
  });
}

int64_t StoreSession::RecordListChanges(std::span<const ListProduct> changed) {
  const int64_t version = OneNumber(RunChange(ChangeStatement::kNextListVersion, {}).rows, kListVersionName);
  const std::string number = std::to_string(version);
  for (const ListProduct& change : changed) {
    const std::string list = std::to_string(RelatedIndex(change.list) + 1);
    const std::array<std::string_view, 3> args{list, change.productKey, number};
    RunChange(ChangeStatement::kListChanged, args);
  }
  if (version % kPruneEvery == 0) {
    const std::string oldest = std::to_string(version - kKeptListVersions);
    const std::array<std::string_view, 1> args{oldest};
    RunChange(ChangeStatement::kPruneListChanges, args);
    RunChange(ChangeStatement::kRaiseOldestListVersion, args);
  }
  return version;
}

void StoreSession::ForgetListChanges(int64_t atLeast) {
  const std::string least = std::to_string(atLeast);
  const std::array<std::string_view, 1> args{least};
  const int64_t version = OneNumber(RunChange(ChangeStatement::kListVersionAtLeast, args).rows, kListVersionName);
  RunChange(ChangeStatement::kForgetListChanges, {});
  const std::string oldest = std::to_string(version);
  const std::array<std::string_view, 1> raise{oldest};
  RunChange(ChangeStatement::kRaiseOldestListVersion, raise);
}

std::unique_ptr<RowSink> StoreSession::PutMasters(ListKind kind) {
  return std::make_unique<RowByRowSink>(*this, kind, false);
}

std::unique_ptr<RowSink> StoreSession::InsertPairs(ListKind kind) {
  if (kind == ListKind::Product) throw EStoreError("internal error: a related list was expected");
  return std::make_unique<RowByRowSink>(*this, kind, true);
}

namespace {

// A user from the columns of USUARIO, in order.
UserRecord ToUser(const std::vector<std::string>& row) {
  if (row.size() != UserTable().columns.size()) throw EStoreError("the store answered a user of the wrong width");
  return UserRecord{row[0], row[1], row[2], row[3], StoredNumber(row[4], UserTable().Qualified(4)) != 0, row[5],
                    row[6]};
}

FailureCount ToFailures(const std::vector<std::vector<std::string>>& rows) {
  if (rows.size() != 1 || rows[0].size() != 2) throw EStoreError("the store answered no count of failed sign-ins");
  const StoreTable& t = FailedSignInTable();
  return {StoredNumber(rows[0][0], "COUNT(*) of " + std::string(t.name)), StoredNumber(rows[0][1], t.Qualified(3))};
}

}  // namespace

std::optional<UserRecord> StoreSession::FindUser(std::string_view key) {
  const std::array<std::string_view, 1> args{key};
  const StatementRows r = RunAccess(AccessStatement::kFindUser, args);
  if (r.rows.empty()) return std::nullopt;
  return ToUser(r.rows[0]);
}

bool StoreSession::AddUser(const UserRecord& user) {
  const std::string disabled = user.disabled ? "1" : "0";
  const std::array<std::string_view, 7> args{user.key,  user.name,    user.role,   user.passwordHash,
                                             disabled, user.created, user.changed};
  return RunAccess(AccessStatement::kAddUser, args).changed > 0;
}

bool StoreSession::UpdateUser(const UserRecord& user) {
  const std::string disabled = user.disabled ? "1" : "0";
  const std::array<std::string_view, 5> args{user.key, user.role, user.passwordHash, disabled, user.changed};
  return RunAccess(AccessStatement::kUpdateUser, args).changed > 0;
}

std::vector<UserRecord> StoreSession::ListUsers() {
  std::vector<UserRecord> users;
  for (const auto& row : RunAccess(AccessStatement::kListUsers, {}).rows) users.push_back(ToUser(row));
  return users;
}

int64_t StoreSession::CountUsers() {
  const StatementRows r = RunAccess(AccessStatement::kCountUsers, {});
  if (r.rows.size() != 1 || r.rows[0].empty()) throw EStoreError("the store answered no count of users");
  return StoredNumber(r.rows[0][0], std::string("COUNT(*) of ") + UserTable().name);
}

void StoreSession::AddSession(const SessionRecord& session) {
  const std::string started = std::to_string(session.started);
  const std::string lastUsed = std::to_string(session.lastUsed);
  const std::array<std::string_view, 7> args{session.tokenHash, session.key,    session.user,  session.role,
                                             session.access,    started, lastUsed};
  RunAccess(AccessStatement::kAddSession, args);
}

std::optional<SessionRecord> StoreSession::FindSession(std::string_view tokenHash) {
  const std::array<std::string_view, 1> args{tokenHash};
  const StatementRows r = RunAccess(AccessStatement::kFindSession, args);
  if (r.rows.empty()) return std::nullopt;
  const auto& row = r.rows[0];
  const StoreTable& t = SessionTable();
  if (row.size() != t.columns.size()) throw EStoreError("the store answered a session of the wrong width");
  return SessionRecord{row[0], row[1], row[2], row[3], row[4], StoredNumber(row[5], t.Qualified(5)),
                       StoredNumber(row[6], t.Qualified(6))};
}

void StoreSession::TouchSession(std::string_view tokenHash, int64_t lastUsed) {
  const std::string time = std::to_string(lastUsed);
  const std::array<std::string_view, 2> args{tokenHash, time};
  RunAccess(AccessStatement::kTouchSession, args);
}

bool StoreSession::EndSession(std::string_view tokenHash) {
  const std::array<std::string_view, 1> args{tokenHash};
  return RunAccess(AccessStatement::kEndSession, args).changed > 0;
}

int64_t StoreSession::EndUserSessions(std::string_view key) {
  const std::array<std::string_view, 1> args{key};
  return RunAccess(AccessStatement::kEndUserSessions, args).changed;
}

int64_t StoreSession::EndOldSessions(int64_t idleBefore, int64_t startedBefore) {
  const std::string idle = std::to_string(idleBefore), started = std::to_string(startedBefore);
  const std::array<std::string_view, 2> args{idle, started};
  return RunAccess(AccessStatement::kEndOldSessions, args).changed;
}

void StoreSession::AddFailedSignIn(std::string_view key, std::string_view address, int64_t time) {
  const std::string at = std::to_string(time);
  const std::array<std::string_view, 3> args{key, address, at};
  RunAccess(AccessStatement::kAddFailure, args);
}

FailureCount StoreSession::FailuresOfName(std::string_view key, int64_t since) {
  const std::string from = std::to_string(since);
  const std::array<std::string_view, 2> args{key, from};
  return ToFailures(RunAccess(AccessStatement::kFailuresOfName, args).rows);
}

FailureCount StoreSession::FailuresOfAddress(std::string_view address, int64_t since) {
  const std::string from = std::to_string(since);
  const std::array<std::string_view, 2> args{address, from};
  return ToFailures(RunAccess(AccessStatement::kFailuresOfAddress, args).rows);
}

void StoreSession::ClearFailures(std::string_view key) {
  const std::array<std::string_view, 1> args{key};
  RunAccess(AccessStatement::kClearFailures, args);
}

void StoreSession::DropFailuresBefore(int64_t time) {
  const std::string before = std::to_string(time);
  const std::array<std::string_view, 1> args{before};
  RunAccess(AccessStatement::kDropFailures, args);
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

int64_t Store::FreshListVersion() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<Store> Store::Open(const std::string& location, const StoreOptions& options) {
  if (location.empty()) throw EStoreError("no database given");
  if (IsPostgresLocation(location)) return std::make_unique<PgStore>(location, options);
  return std::make_unique<SqliteStore>(location, options);
}

}  // namespace server
