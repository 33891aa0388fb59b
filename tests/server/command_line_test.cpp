// The server binary's command line and its parser: values, flags and refusals, the configuration
// file of serve, help, bad options, and failures reported with a message and a non-zero status.
#include <gtest/gtest.h>

#include <fstream>

#include "ServerTestSupport.h"
#include "server/cli/CommandLine.h"
#include "server/cli/ServerCommands.h"
#include "tests/support/ServerProcess.h"
#include "server/store/SqliteDatabase.h"

namespace server::test {
namespace {

// What the parser keeps of a command line: the last value of an option given twice, both forms of
// a value, flags, positional arguments in order.
TEST(CommandLineParser, ReadsValuesFlagsAndPositionalArguments) {
  const std::set<std::string> values = {"--db", "--threads", "--tokens"};
  const std::set<std::string> flags = {"--create", "--help"};
  const CommandLine cl({"--db", "config.db", "a.txt", "--threads=8", "--create", "--db=given.db", "--tokens=", "-5",
                        "b.txt"},
                       values, flags);
  EXPECT_EQ(cl.Value("--db"), "given.db");
  EXPECT_EQ(cl.Number("--threads", 64, 1, 1024), 8);
  EXPECT_EQ(cl.Value("--tokens"), "");  // given empty: not taken from the next argument
  EXPECT_TRUE(cl.Flag("--create"));
  EXPECT_FALSE(cl.Flag("--help"));
  EXPECT_EQ(cl.Positional(), (std::vector<std::string>{"a.txt", "-5", "b.txt"}));
  EXPECT_EQ(cl.Value("--listen"), std::nullopt);
  EXPECT_EQ(cl.Number("--threads-unset", 64, 1, 1024), 64);
  // A value that looks like an option is still the value of the option before it.
  EXPECT_EQ(CommandLine({"--db", "--create"}, values, flags).Value("--db"), "--create");
  EXPECT_EQ(CommandLine({"--threads", "-3"}, values, flags).Value("--threads"), "-3");
}

TEST(CommandLineParser, RefusesWhatItDoesNotKnowWithTheOptionsName) {
  const std::set<std::string> values = {"--db", "--threads"};
  const std::set<std::string> flags = {"--create"};
  const auto refusal = [&](const std::vector<std::string>& args) {
    try {
      const CommandLine cl(args, values, flags);
      cl.Required("--db");
      cl.Number("--threads", 64, 1, 1024);
      return std::string("accepted");
    } catch (const EUsage& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(refusal({"--db", "x", "--verbose"}), "unknown option --verbose");
  EXPECT_EQ(refusal({"--db", "x", "--level=3"}), "unknown option --level");
  EXPECT_EQ(refusal({"--db", "x", "-v"}), "unknown option -v");
  EXPECT_EQ(refusal({"--db", "x", "--DB", "y"}), "unknown option --DB");
  EXPECT_EQ(refusal({"--db", "x", "--threads"}), "option --threads needs a value");
  EXPECT_EQ(refusal({"--db", "x", "--create=yes"}), "option --create takes no value");
  EXPECT_EQ(refusal({"--db", "x", "--create="}), "option --create takes no value");
  EXPECT_EQ(refusal({"--db="}), "option --db is required");
  EXPECT_EQ(refusal({"--db", "x", "--threads", "0x10"}), "option --threads must be a whole number from 1 to 1024, not \"0x10\"");
  EXPECT_EQ(refusal({"--db", "x", "--threads", "2000"}), "option --threads must be a whole number from 1 to 1024, not \"2000\"");
  EXPECT_EQ(refusal({"--db", "x", "--threads", "4"}), "accepted");
}

// serve's settings from its configuration file and its command line: the file's last value of a
// setting, its flags, the command line over the file, and the defaults of the server's own options.
TEST(ServerCommandLine, ServeSettingsComeFromTheFileTheCommandLineAndTheDefaults) {
  TempDir dir;
  const std::string conf = dir.File("server.conf");
  std::ofstream(conf) << "db = file.db\nthreads = 2\nthreads = 3\ncreate = yes\nlisten = [::1]:0\n"
                         "max-connections-per-client = 0\ntls-cert = c.pem\ntls-key = k.pem\nsync = normal\n";
  const CommandSpec& serve = ServerCommands().front();
  ASSERT_EQ(serve.name, "serve");
  const ServerSettings fromFile = ReadSettings(serve, {"--config", conf});
  EXPECT_EQ(fromFile.db, "file.db");
  EXPECT_EQ(fromFile.http.threads, 3);
  EXPECT_TRUE(fromFile.store.create);
  EXPECT_FALSE(fromFile.store.fullSync);
  EXPECT_EQ(fromFile.http.host, "::1");
  EXPECT_EQ(fromFile.http.port, 0);
  EXPECT_EQ(fromFile.http.limits.maxConnectionsPerClient, 0u);
  EXPECT_EQ(fromFile.http.tls.keyFile, "k.pem");
  EXPECT_EQ(fromFile.http.limits.maxConnections, HttpLimits{}.maxConnections);

  const ServerSettings overridden =
      ReadSettings(serve, {"--threads=5", "--config", conf, "--db", "given.db", "--idle-timeout", "7"});
  EXPECT_EQ(overridden.db, "given.db");
  EXPECT_EQ(overridden.http.threads, 5);
  EXPECT_EQ(overridden.http.limits.idleTimeout, std::chrono::seconds(7));
  EXPECT_TRUE(overridden.store.create);
}

TEST(ServerCommandLine, EveryCommandHasHelp) {
  const CommandResult usage = RunServerCommand({"--help"});
  EXPECT_EQ(usage.status, 0);
  for (const std::string command : {"serve", "init", "migrate", "backup", "restore", "import-master", "export-local",
                                    "demo", "audit"}) {
    EXPECT_NE(usage.output.find("  " + command + " "), std::string::npos) << "usage lists " << command;
    const CommandResult r = RunServerCommand({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.output.find("usage: pdi07310-server " + command), std::string::npos) << r.output;
  }
  // Defaults are stated as the server's option structures hold them.
  const std::string serveHelp = RunServerCommand({"serve", "--help"}).output;
  EXPECT_NE(serveHelp.find("(default " + std::to_string(HttpLimits{}.maxBytesInFlight) + ")"), std::string::npos)
      << serveHelp;
}

TEST(ServerCommandLine, BadUsageExitsWithStatusTwoAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{}, "usage:"},
      {{"launch"}, "unknown command 'launch'"},
      {{"serve"}, "option --db is required"},
      {{"serve", "--db", "x.db", "--verbose"}, "unknown option --verbose"},
      {{"serve", "--db"}, "option --db needs a value"},
      {{"serve", "--db", "x.db", "--listen", "8470"}, "--listen needs HOST:PORT"},
      {{"serve", "--db", "x.db", "--listen", "127.0.0.1:99999"}, "must be a whole number from 0 to 65535"},
      {{"serve", "--db", "x.db", "--max-request-bytes", "lots"}, "--max-request-bytes must be a whole number"},
      {{"demo", "--db", "x.db"}, "option --local is required"},
      {{"demo", "--db", "x.db", "--local", "y.db", "--products", "0"}, "--products must be a whole number from 1"},
      {{"import-master", "--db", "x.db"}, "expected at least one FILE argument"},
      {{"audit"}, "option --db is required"},
      {{"audit", "--db", "x.db", "--since", "yesterday"}, "--since: not an ISO 8601 time: \"yesterday\""},
      {{"audit", "--db", "x.db", "--since", "2024-02-30"}, "no such date"},
      {{"serve", "--db", "x.db", "--tokens"}, "option --tokens needs a value"},
      {{"serve", "--db", "x.db", "--tokens="}, "option --tokens needs a file"},
      {{"serve", "--db", "x.db", "--sync", "fast"}, "--sync takes full or normal, not \"fast\""},
      {{"serve", "--db", "x.db", "--max-request-bytes", "4096", "--max-bytes-in-flight", "2048"},
       "--max-bytes-in-flight must be at least --max-request-bytes"},
      {{"init", "--db", "x.db", "extra"}, "unexpected argument extra"},
      {{"backup", "--db", "x.db"}, "expected exactly one FILE argument"},
  };
  for (const Case& c : cases) {
    const CommandResult r = RunServerCommand(c.args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

TEST(ServerCommandLine, ConfigurationFileGivesServeOptionsAndTheCommandLineWins) {
  TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.File(name)) << text;
    return dir.File(name);
  };
  // The file's store and address are overridden by the command line (ServerProcess gives --db,
  // --create and --listen after --config); its other settings are used.
  const std::string conf = write("server.conf",
                                 "# the service's settings\n"
                                 "db = /nonexistent/dir/x.db\n"
                                 "  listen = 10.255.255.1:1  \n"
                                 "\n"
                                 "create = no\n"
                                 "threads = 2\n"
                                 "max-connections-per-client = 0\n"
                                 "sync = normal\n");
  ServerProcess server(ServerBinary(), dir.File("s.db"), {"--config", conf});
  EXPECT_NE(server.Log().find("listening on http://127.0.0.1:" + std::to_string(server.Port())), std::string::npos);
  EXPECT_NE(server.Log().find("database " + dir.File("s.db") + ", synchronous=NORMAL"), std::string::npos)
      << server.Log();
  EXPECT_EQ(server.Stop(), 0) << server.Log();

  struct Case {
    std::string text;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"db = s.db\nverbose = 1\n", "line 2: unknown setting 'verbose'"},
      {"db = s.db\nconfig = other.conf\n", "line 2: unknown setting 'config'"},
      {"create = maybe\n", "line 1: create takes yes or no"},
      {"db s.db\n", "line 1: expected 'name = value'"},
      {"db = s.db\nmax-request-bytes = lots\n", "option --max-request-bytes must be a whole number"},
      {"db =\n", "option --db is required"},
  };
  for (const Case& c : cases) {
    const CommandResult r = RunServerCommand({"serve", "--config", write("bad.conf", c.text)});
    EXPECT_EQ(r.status, 2) << c.text << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.text << r.output;
  }
  const CommandResult missing = RunServerCommand({"serve", "--config", dir.File("none.conf")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find("cannot read the configuration file " + dir.File("none.conf")), std::string::npos);
}

TEST(ServerCommandLine, FailuresExitWithStatusOneAndAMessage) {
  TempDir dir;
  // Nothing listens on port 1: the server says where it could not connect, without the password.
  const CommandResult postgres =
      RunServerCommand({"serve", "--db", "postgresql://pdi:s3cret@127.0.0.1:1/pdi?connect_timeout=5"});
  EXPECT_EQ(postgres.status, 1);
  EXPECT_NE(postgres.output.find("cannot connect to PostgreSQL at postgresql://pdi:***@127.0.0.1:1/pdi"),
            std::string::npos)
      << postgres.output;
  EXPECT_EQ(postgres.output.find("s3cret"), std::string::npos) << postgres.output;

  const CommandResult noDir = RunServerCommand({"serve", "--db", dir.File("missing/dir/x.db"), "--create"});
  EXPECT_EQ(noDir.status, 1);
  EXPECT_NE(noDir.output.find("cannot open database"), std::string::npos) << noDir.output;

  const CommandResult noLocal = RunServerCommand({"import-master", "--db", dir.File("s.db"), dir.File("none.db")});
  EXPECT_EQ(noLocal.status, 1);
  EXPECT_NE(noLocal.output.find("no file at " + dir.File("none.db")), std::string::npos) << noLocal.output;

  SqliteDatabase(dir.File("other.db"), SqliteDatabase::Mode::CreatePlain).Exec("CREATE TABLE PRODUTO (CODIGO TEXT)");
  const CommandResult notLocal = RunServerCommand({"import-master", "--db", dir.File("s.db"), dir.File("other.db")});
  EXPECT_EQ(notLocal.status, 1);
  EXPECT_NE(notLocal.output.find("the table PRODUTO needs the columns"), std::string::npos) << notLocal.output;
}

TEST(ServerCommandLine, PortInUseIsReported) {
  TempDir dir;
  ServerProcess first(ServerBinary(), dir.File("a.db"));
  const CommandResult second =
      RunServerCommand({"serve", "--db", dir.File("b.db"), "--create", "--listen", "127.0.0.1:" + std::to_string(first.Port())});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())), std::string::npos)
      << second.output;
  EXPECT_EQ(first.Stop(), 0);
}

}  // namespace
}  // namespace server::test
