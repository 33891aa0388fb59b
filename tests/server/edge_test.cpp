// The server's edge against hostile and broken clients, through raw sockets on loopback: limits
// that hold however a request is framed (every byte after the head counted, the head's whatever
// its field count), deadlines for every phase, connection and byte budgets charged as bytes arrive
// with a share for each address, idle connections making room at the cap, answers not taken and
// streams with a share for each address, slow calls holding back no other connection, slow
// readers dropped (however steadily they read, once a stream's time is up), and HTTP framing
// (HTTP/1.0, pipelining, half-close) answered right.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "server/store/SqliteDatabase.h"
#include "tests/support/RawHttp.h"
#include "tests/support/ServerProcess.h"

namespace server::test {
namespace {

using testsupport::BodyOf;
using testsupport::HeaderOf;
using testsupport::RawConnection;
using testsupport::RequestBytes;
using testsupport::StatusOf;

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kPath = ServerProcess::Path();

std::string CheckBody() { return host::wire::JsonRpcRequest::Write(1, "getVd_Produto", {host::wire::JsonRpcParam::Text("P000000001")}); }
std::string LoadBody() { return host::wire::JsonRpcRequest::Write(7, "getDados", {}); }

// A server on a small demo store, started with the options of each test.
class EdgeTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeStore(200, 3); }
  void MakeStore(int products, int rowsPerProduct, StoreKind kind = StoreKind::Sqlite) {
    database_ = std::make_unique<TestDatabase>(kind, dir_);
    const CommandResult r =
        RunServerCommand({"demo", "--db", database_->Location(), "--local", dir_.File("l.db"), "--products",
                          std::to_string(products), "--rows-per-product", std::to_string(rowsPerProduct)});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  ServerProcess& Start(const std::vector<std::string>& args = {}) {
    server_ = std::make_unique<ServerProcess>(ServerBinary(), database_->Location(), args);
    return *server_;
  }
  int Port() const { return server_->Port(); }

  // The server still answers a well-formed call at once.
  void ExpectServing(const std::string& from = "") {
    RawConnection c(Port(), from);
    ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, CheckBody())));
    const auto response = c.ReadResponse(seconds(20));
    ASSERT_TRUE(response) << server_->Log();
    EXPECT_EQ(StatusOf(*response), 200);
    EXPECT_NE(BodyOf(*response).find(R"("ok":true)"), std::string::npos) << *response;
  }

  TempDir dir_;
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<ServerProcess> server_;
};

// ---- Size limits, however the body arrives --------------------------------------------------

TEST_F(EdgeTest, BodiesOverTheLimitAreRefusedWhateverTheirFraming) {
  Start({"--max-request-bytes", "4096"});
  {  // Declared too large: refused before a byte of the body is read.
    RawConnection c(Port());
    ASSERT_TRUE(c.Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n"));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 413);
    EXPECT_EQ(HeaderOf(*response, "Connection"), "close");
    EXPECT_TRUE(c.ClosedWithin(seconds(10)));
  }
  {  // Chunked: counted as the chunks arrive, refused at the limit, the rest never read.
    RawConnection c(Port());
    ASSERT_TRUE(c.Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "400\r\n" + std::string(1024, 'a') + "\r\n";
    bool refusedEarly = false;
    for (int i = 0; i < 64 && !refusedEarly; ++i) refusedEarly = !c.Send(chunk);
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 413);
    EXPECT_TRUE(c.ClosedWithin(seconds(10)));
  }
  // Every byte after the head counts, not only the body's: chunk extensions, trailers, a size
  // padded with zeros, or many tiny chunks each with an extension. A line that never ends is
  // refused once it outgrows what the server buffers, never read on without end.
  const std::string chunked = "POST " + kPath + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string tiny;
  for (int i = 0; i < 200; ++i) tiny += "1;ext=" + std::string(40, 'e') + "\r\n{\r\n";
  for (const std::string& framing : {"1;" + std::string(200000, 'x'), "1\r\n{\r\n0\r\nX: " + std::string(200000, 't'),
                                     std::string(200000, '0'), tiny + "0\r\n\r\n"}) {
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(chunked));
    c.Send(framing);  // may be cut short by the refusal
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response) << framing.substr(0, 40);
    EXPECT_EQ(StatusOf(*response), 413) << framing.substr(0, 40);
  }
  {  // A head over its limit, in one field or in many small ones.
    RawConnection c(Port());
    ASSERT_TRUE(c.Send("GET " + kPath + " HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n"));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 431);
  }
  {
    std::string fields;
    for (int i = 0; i < 10000; ++i) fields += "a:\r\n";
    RawConnection c(Port());
    c.Send(RequestBytes("POST", kPath, CheckBody(), fields));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 431);
  }
  ExpectServing();
  EXPECT_TRUE(server_->LogShows("HTTP 413")) << server_->Log();
}

TEST_F(EdgeTest, CodedBodiesAreRefusedUnread) {
  Start();
  for (const char* header : {"Content-Encoding: gzip\r\nContent-Length: 4\r\n",
                             "Content-Encoding: deflate, identity\r\nContent-Length: 4\r\n",
                             "Transfer-Encoding: gzip, chunked\r\n"}) {
    RawConnection c(Port());
    ASSERT_TRUE(c.Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\n" + header + "\r\n4\r\nabcd\r\n0\r\n\r\n"));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response) << header;
    EXPECT_EQ(StatusOf(*response), 415) << header;
  }
  {  // identity is the body as it is.
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, CheckBody(), "Content-Encoding: identity\r\n")));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 200);
  }
}

// ---- Deadlines ------------------------------------------------------------------------------

TEST_F(EdgeTest, EveryPhaseHasADeadline) {
  Start({"--idle-timeout", "1", "--head-timeout", "1", "--body-timeout", "1"});
  RawConnection idle(Port());
  RawConnection slowHead(Port());
  RawConnection slowBody(Port());
  ASSERT_TRUE(slowHead.Send("POST " + kPath + " HTTP/1.1\r\n"));
  ASSERT_TRUE(slowBody.Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"));
  // A byte now and then keeps no phase open past its deadline.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(milliseconds(400));
    slowHead.Send("X");
    slowBody.Send(" ");
  }
  EXPECT_TRUE(idle.ClosedWithin(seconds(10)));
  EXPECT_TRUE(slowHead.ClosedWithin(seconds(10)));
  EXPECT_TRUE(slowBody.ClosedWithin(seconds(10)));
  ExpectServing();
  EXPECT_TRUE(server_->LogShows("not received in time")) << server_->Log();
}

TEST_F(EdgeTest, SlowAndIdleConnectionsDoNotHoldCallsBack) {
  // Far more connections than workers, all doing nothing useful.
  Start({"--threads", "4"});
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 120; ++i) {
    crowd.push_back(std::make_unique<RawConnection>(Port(), "127.0.0.2"));
    if (i % 2 == 0) crowd.back()->Send("POST " + kPath + " HTTP/1.1\r\nHo");
  }
  for (int i = 0; i < 5; ++i) ExpectServing();
}

TEST_F(EdgeTest, ACallWaitingForTheStoreHoldsBackNoOtherConnectionOfItsThread) {
  // One thread serves every connection, and a save waits for the store's write lock, which this
  // test holds: checks on other connections are answered meanwhile.
  Start({"--threads", "1"});
  SqliteDatabase blocker(database_->Location(), SqliteDatabase::Mode::ReadWrite);
  blocker.Exec("BEGIN IMMEDIATE");
  RawConnection saver(Port());
  const std::string save = host::wire::JsonRpcRequest::Write(
      1, "SetFilial", {Changes(BranchFields(), {{host::wire::ChangeOp::Insert, {"P000000001", "SP01", ""}}})});
  ASSERT_TRUE(saver.Send(RequestBytes("POST", kPath, save)));
  std::this_thread::sleep_for(milliseconds(300));
  for (int i = 0; i < 3; ++i) ExpectServing();
  blocker.Exec("ROLLBACK");
  const auto saved = saver.ReadResponse(seconds(30));
  ASSERT_TRUE(saved);
  EXPECT_EQ(StatusOf(*saved), 200);
}

// A store whose whole list takes several pieces to send.
class EdgeLargeStoreTest : public EdgeTest {
 protected:
  void SetUp() override { MakeStore(2000, 20); }
};

TEST_F(EdgeLargeStoreTest, ConnectionsSharingAThreadAreAllAnsweredInTurn) {
  // Two threads for twelve connections: each thread serves several, and a streamed answer on one
  // of them is sent a piece at a time between the others' calls.
  Start({"--threads", "2"});
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < 12; ++i) connections.push_back(std::make_unique<RawConnection>(Port()));
  RawConnection loader(Port());
  ASSERT_TRUE(loader.Send(RequestBytes("POST", kPath, LoadBody())));
  for (int round = 0; round < 10; ++round) {
    for (auto& c : connections) ASSERT_TRUE(c->Send(RequestBytes("POST", kPath, CheckBody())));
    for (auto& c : connections) {
      const auto response = c->ReadResponse(seconds(20));
      ASSERT_TRUE(response) << "round " << round << "\n" << server_->Log();
      EXPECT_NE(BodyOf(*response).find(R"("ok":true)"), std::string::npos) << *response;
    }
  }
  const auto loaded = loader.ReadResponse(seconds(60));
  ASSERT_TRUE(loaded);
  const std::string body = BodyOf(*loaded);
  EXPECT_GT(body.size(), 1000000u);
  EXPECT_EQ(body.back(), '}');
  EXPECT_NE(body.find(R"("ok":true)"), std::string::npos);
}

// ---- Budgets --------------------------------------------------------------------------------

TEST_F(EdgeTest, ConnectionBudgetsAnswerBusyInsteadOfGrowing) {
  Start({"--max-connections-per-client", "4", "--max-connections", "8"});
  std::vector<std::unique_ptr<RawConnection>> mine;
  for (int i = 0; i < 4; ++i) mine.push_back(std::make_unique<RawConnection>(Port(), "127.0.0.3"));
  std::this_thread::sleep_for(milliseconds(300));  // accepted and counted
  {
    RawConnection extra(Port(), "127.0.0.3");
    const std::string answer = extra.ReadUntilClosed(seconds(10));
    EXPECT_EQ(StatusOf(answer), 503) << answer;
  }
  // Another address still gets in, up to the total.
  ExpectServing("127.0.0.4");
  std::this_thread::sleep_for(milliseconds(300));  // that connection's end is seen
  // At the total, with every connection busy with a request (idle ones would make room, see
  // below), a new one is refused.
  for (auto& c : mine) ASSERT_TRUE(c->Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"));
  for (int i = 0; i < 4; ++i) {
    mine.push_back(std::make_unique<RawConnection>(Port(), "127.0.0.5"));
    ASSERT_TRUE(mine.back()->Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"));
  }
  std::this_thread::sleep_for(milliseconds(300));
  {
    RawConnection extra(Port(), "127.0.0.6");
    EXPECT_EQ(StatusOf(extra.ReadUntilClosed(seconds(10))), 503);
  }
  mine.clear();
  std::this_thread::sleep_for(milliseconds(300));
  ExpectServing("127.0.0.3");
}

TEST_F(EdgeTest, RequestBytesAreChargedAsTheyArriveWithAShareForEachAddress) {
  Start({"--max-request-bytes", "4096", "--max-bytes-in-flight", "12000", "--max-bytes-in-flight-per-client", "5000"});
  // Heads that announce a body (chunked, a large length, a wait for the go-ahead) and send none
  // hold nothing: however many there are, everyone else's calls go on.
  std::vector<std::unique_ptr<RawConnection>> announcers;
  for (const char* framing : {"Transfer-Encoding: chunked\r\n", "Content-Length: 4000\r\n",
                              "Expect: 100-continue\r\nContent-Length: 4000\r\n"}) {
    for (int i = 0; i < 8; ++i) {
      announcers.push_back(std::make_unique<RawConnection>(Port(), "127.0.0.2"));
      ASSERT_TRUE(announcers.back()->Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n"));
    }
  }
  std::this_thread::sleep_for(milliseconds(300));
  ExpectServing("127.0.0.3");
  // Bytes that do arrive are held, and one address holds only its share.
  RawConnection holder(Port(), "127.0.0.4");
  ASSERT_TRUE(holder.Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\n" +
                          std::string(3000, ' ')));
  std::this_thread::sleep_for(milliseconds(300));
  RawConnection second(Port(), "127.0.0.4");
  second.Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\n" + std::string(3000, ' '));
  const auto busy = second.ReadResponse(seconds(10));
  ASSERT_TRUE(busy);
  EXPECT_EQ(StatusOf(*busy), 503);
  // Another address still has room beside the held body.
  ExpectServing("127.0.0.5");
}

TEST_F(EdgeTest, AtTheConnectionCapConnectionsWaitingForARequestMakeRoom) {
  Start({"--max-connections", "20", "--max-connections-per-client", "10"});
  // Two addresses fill the cap with connections that never send a request.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawConnection>(Port(), from));
  }
  std::this_thread::sleep_for(milliseconds(300));
  // A client arriving now is served: the oldest idle connection was closed for it.
  ExpectServing("127.0.0.4");
  EXPECT_TRUE(idle.front()->ClosedWithin(seconds(5)));
  EXPECT_TRUE(server_->LogShows("connection cap reached")) << server_->Log();
  // An address over its own share is still refused, idle connections or not.
  RawConnection extra(Port(), "127.0.0.3");
  EXPECT_EQ(StatusOf(extra.ReadUntilClosed(seconds(10))), 503);
}

// ---- Accepting ------------------------------------------------------------------------------

TEST_F(EdgeTest, RunningOutOfDescriptorsPausesAcceptingWithoutStopping) {
  // The server inherits a small descriptor limit, then is given more connections than it can take.
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit small = saved;
  small.rlim_cur = 48;
  setrlimit(RLIMIT_NOFILE, &small);
  try {
    Start();
  } catch (...) {
    setrlimit(RLIMIT_NOFILE, &saved);
    throw;
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  {
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 80; ++i) flood.push_back(std::make_unique<RawConnection>(Port(), "127.0.0.7"));
    std::this_thread::sleep_for(milliseconds(500));
  }
  std::this_thread::sleep_for(milliseconds(500));
  ExpectServing();
  EXPECT_TRUE(server_->Running());
  EXPECT_TRUE(server_->LogShows("accept failed")) << server_->Log();
}

// ---- HTTP framing ---------------------------------------------------------------------------

TEST_F(EdgeTest, FramingIsAnsweredAsClientsSendIt) {
  Start();
  {  // Pipelined: every request answered, in order.
    RawConnection c(Port());
    std::string three;
    for (int id = 1; id <= 3; ++id) {
      three += RequestBytes("POST", kPath,
                            host::wire::JsonRpcRequest::Write(id, "getVd_Produto", {host::wire::JsonRpcParam::Text("P000000001")}));
    }
    ASSERT_TRUE(c.Send(three));
    for (int id = 1; id <= 3; ++id) {
      const auto response = c.ReadResponse(seconds(10));
      ASSERT_TRUE(response) << id;
      EXPECT_NE(BodyOf(*response).find(R"("id":)" + std::to_string(id)), std::string::npos) << *response;
    }
  }
  {  // Streamed and whole answers, one after the other on one connection.
    RawConnection c(Port());
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, LoadBody())));
      const auto load = c.ReadResponse(seconds(20));
      ASSERT_TRUE(load) << round;
      EXPECT_EQ(HeaderOf(*load, "Transfer-Encoding"), "chunked");
      EXPECT_GT(BodyOf(*load).size(), 1000u);
      ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, CheckBody())));
      const auto check = c.ReadResponse(seconds(10));
      ASSERT_TRUE(check) << round;
      EXPECT_EQ(StatusOf(*check), 200);
    }
  }
  {  // Half-closed after the request: still answered.
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, CheckBody())));
    c.ShutdownWrite();
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 200);
  }
  {  // HTTP/1.0 gets no chunked coding; a load ends with the connection.
    RawConnection c(Port());
    const std::string body = LoadBody();
    ASSERT_TRUE(c.Send("POST " + kPath + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                       body));
    const std::string response = c.ReadUntilClosed(seconds(20));
    EXPECT_EQ(response.rfind("HTTP/1.0 200", 0), 0u) << response.substr(0, 200);
    EXPECT_EQ(HeaderOf(response, "Transfer-Encoding"), "");
    const std::string data = BodyOf(response);
    ASSERT_GT(data.size(), 2u);
    EXPECT_EQ(data.substr(data.size() - 2), "}}");
    EXPECT_EQ(ReadPackets(data.substr(data.find(R"("data":)") + 7, data.size() - data.find(R"("data":)") - 9)).size(), 4u);
  }
  {  // Expect: 100-continue is honoured.
    RawConnection c(Port());
    const std::string body = CheckBody();
    ASSERT_TRUE(c.Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n"));
    const std::string interim = c.ReadUntilClosed(milliseconds(1500));
    EXPECT_EQ(StatusOf(interim), 100) << interim;
    ASSERT_TRUE(c.Send(body));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 200);
  }
  {  // Garbage is a bad request, and the connection ends.
    RawConnection c(Port());
    ASSERT_TRUE(c.Send("\x16\x03\x01 not http at all\r\n\r\n"));
    const std::string answer = c.ReadUntilClosed(seconds(10));
    EXPECT_EQ(StatusOf(answer), 400) << answer;
  }
  {  // Other methods and paths; the connection ends, since the request's body was not read.
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(RequestBytes("PUT", kPath, "{}")));
    const auto put = c.ReadResponse(seconds(10));
    ASSERT_TRUE(put);
    EXPECT_EQ(StatusOf(*put), 405);
    EXPECT_EQ(HeaderOf(*put, "Allow"), "GET, POST");
    EXPECT_TRUE(c.ClosedWithin(seconds(10)));
  }
  {
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(RequestBytes("POST", "/elsewhere", "{}")));
    const auto other = c.ReadResponse(seconds(10));
    ASSERT_TRUE(other);
    EXPECT_EQ(StatusOf(*other), 404);
  }
}

TEST_F(EdgeTest, AccessNeedsExactlyOneValidToken) {
  const std::string tokens = dir_.File("tokens");
  std::ofstream(tokens) << "0123456789abcdef0123 maria\n";
  std::filesystem::permissions(tokens, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Start({"--tokens", tokens});
  const std::string good = "Authorization: Bearer 0123456789abcdef0123\r\n";
  {
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, CheckBody(), good)));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 200);
  }
  for (const std::string& headers : {std::string(""), good + good, good + "Authorization: Bearer other\r\n",
                                    std::string("Authorization: Bearer 0123456789abcdef0123 junk\r\n")}) {
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, CheckBody(), headers)));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response) << headers;
    EXPECT_EQ(StatusOf(*response), 401) << headers;
    EXPECT_TRUE(c.ClosedWithin(seconds(10)));
  }
  {  // A NUL inside the header is not a way around the comparison.
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, CheckBody(),
                                    std::string("Authorization: Bearer 0123456789abcdef0123\0junk\r\n", 49))));
    const std::string answer = c.ReadUntilClosed(seconds(10));
    EXPECT_TRUE(StatusOf(answer) == 400 || StatusOf(answer) == 401) << answer;
  }
}

// ---- Slow readers, on both stores -----------------------------------------------------------

class SlowReaderTest : public EdgeTest, public ::testing::WithParamInterface<StoreKind> {
 protected:
  void SetUp() override {
    PDI_SKIP_UNLESS_STORE(GetParam());
    // About 100,000 related rows: an answer far larger than the socket buffers.
    MakeStore(10000, 10, GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(Stores, SlowReaderTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         StoreParamName());

TEST_P(SlowReaderTest, AReaderThatTakesNothingIsDroppedAndReleasesItsSnapshot) {
  Start({"--stall-timeout", "1", "--threads", "2"});
  RawConnection stalled(Port());
  ASSERT_TRUE(stalled.Send(RequestBytes("POST", kPath, LoadBody())));
  // Nothing is read from here on: the server's writes stop when the socket buffers fill.
  const std::string log = server_->LogOnceItHolds("took nothing");
  EXPECT_NE(log.find("call method=getDados"), std::string::npos) << log;
  EXPECT_NE(log.find("the client took nothing for too long"), std::string::npos) << log;
  // Both workers are free again: two loads in a row are served whole.
  for (int i = 0; i < 2; ++i) {
    RawConnection c(Port());
    ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, LoadBody())));
    const auto response = c.ReadResponse(seconds(60));
    ASSERT_TRUE(response);
    EXPECT_EQ(StatusOf(*response), 200);
    EXPECT_GT(BodyOf(*response).size(), 1000000u);
  }
}

// Reads a little of what arrives now and then, as a slow client does, until the server closes the
// connection or the deadline passes; true when it was closed.
bool TrickleUntilClosed(RawConnection& c, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  char buffer[2048];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{c.Fd(), POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && recv(c.Fd(), buffer, sizeof buffer, 0) <= 0) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

TEST_P(SlowReaderTest, AReaderTakingItSlowlyIsDroppedAtTheStreamLimitAndTheLogShrinksAfterIt) {
  // No spool: the answer goes at the reader's pace, holding its snapshot (as when the spool is full).
  Start({"--stream-timeout", "10", "--wal-size-limit", "1048576", "--max-spool-bytes", "0"});
  RawConnection reader(Port(), "", 4096);
  ASSERT_TRUE(reader.Send(RequestBytes("POST", kPath, LoadBody())));
  std::this_thread::sleep_for(milliseconds(300));  // its snapshot is open
  // Saves meanwhile: the write-ahead log cannot be checkpointed past the reader's snapshot and
  // grows.
  RpcClient rpc(Port());
  std::vector<std::pair<host::wire::ChangeOp, std::vector<std::string>>> churn;
  for (int i = 0; i < 1000; ++i) {
    churn.push_back({host::wire::ChangeOp::Delete, {"P000000001", "0001", ""}});
    churn.push_back({host::wire::ChangeOp::Insert, {"P000000001", "0001", ""}});
  }
  const std::string wal = database_->Location() + "-wal";
  const bool sqlite = GetParam() == StoreKind::Sqlite;
  for (int i = 0; i < (sqlite ? 60 : 3); ++i) {
    ASSERT_TRUE(rpc.Call("SetFilial", {Changes(BranchFields(), churn)}).ok);
    if (sqlite && std::filesystem::file_size(wal) > (6u << 20)) break;
  }
  if (sqlite) {
    EXPECT_GT(std::filesystem::file_size(wal), 4u << 20);
  }
  // However steadily it reads, the reader is dropped at the limit, and its snapshot with it.
  EXPECT_TRUE(TrickleUntilClosed(reader, seconds(30)));
  EXPECT_TRUE(server_->LogShows("the answer took longer than its time limit")) << server_->Log();
  if (!sqlite) return;
  // With the snapshot gone a checkpoint empties the log, and the log is cut back to its limit.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rpc.Call("SetFilial", {Changes(BranchFields(), churn)}).ok);
  EXPECT_LE(std::filesystem::file_size(wal), 3u << 19);
}

TEST_P(SlowReaderTest, AnswersNotTakenAndStreamsHaveAShareForEachAddress) {
  Start({"--threads", "4", "--max-answer-bytes-per-client", "300000"});
  // An address that asks for the whole list and takes nothing: what the server filled for it
  // waits, counted against its share, and its next calls are refused until it reads.
  RawConnection stalled(Port(), "127.0.0.2", 4096);
  ASSERT_TRUE(stalled.Send(RequestBytes("POST", kPath, LoadBody())));
  std::string refusal;
  for (int i = 0; i < 100 && refusal.empty(); ++i) {
    RawConnection c(Port(), "127.0.0.2");
    ASSERT_TRUE(c.Send(RequestBytes("POST", kPath, CheckBody())));
    const auto response = c.ReadResponse(seconds(10));
    ASSERT_TRUE(response);
    if (StatusOf(*response) == 503) refusal = *response;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_NE(refusal.find("not yet read"), std::string::npos) << refusal;
  ExpectServing("127.0.0.3");

  // Streams: an address holds only its share of them, whatever it does with them.
  Start({"--threads", "4", "--max-streams-per-client", "2", "--max-answer-bytes-per-client", "0"});
  std::vector<std::unique_ptr<RawConnection>> loaders;
  for (int i = 0; i < 2; ++i) {
    loaders.push_back(std::make_unique<RawConnection>(Port(), "127.0.0.4", 4096));
    ASSERT_TRUE(loaders.back()->Send(RequestBytes("POST", kPath, LoadBody())));
  }
  std::this_thread::sleep_for(milliseconds(500));
  RawConnection third(Port(), "127.0.0.4");
  ASSERT_TRUE(third.Send(RequestBytes("POST", kPath, LoadBody())));
  const auto busy = third.ReadResponse(seconds(20));
  ASSERT_TRUE(busy) << server_->Log();
  EXPECT_EQ(StatusOf(*busy), 503);
  RawConnection other(Port(), "127.0.0.5");
  ASSERT_TRUE(other.Send(RequestBytes("POST", kPath, LoadBody())));
  const auto loaded = other.ReadResponse(seconds(60));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(StatusOf(*loaded), 200);
  EXPECT_GT(BodyOf(*loaded).size(), 1000000u);
}

}  // namespace
}  // namespace server::test
