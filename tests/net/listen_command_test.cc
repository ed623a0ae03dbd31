// `daqevstat simulate --listen` and `shell --listen` as a user runs them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "http_client.h"
#include "support/temp_folder.h"
#include "support/tool_process.h"

namespace {

using daqevstat::testing::read_file;
using daqevstat::testing::TempFolder;
using daqevstat::testing::ToolProcess;
using daqnet::testing::HttpClient;

// host and port of "http://HOST:PORT/", brackets removed.
std::pair<std::string, int> split_url(const std::string& url) {
  std::string rest = url.substr(7, url.size() - 8);
  const std::size_t colon = rest.rfind(':');
  std::string host = rest.substr(0, colon);
  if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
  return {host, std::atoi(rest.c_str() + colon + 1)};
}

class ListenCommandTest : public ::testing::Test {
 protected:
  TempFolder folder_{"daqnet_listen"};
  const std::string dir_ = folder_.path();
};

TEST_F(ListenCommandTest, SimulateServesWhileItRunsAndWritesNeedTheFileToken) {
  std::ofstream(dir_ + "/token") << "file-token-0123456789\n";
  ToolProcess tool(dir_,
                   {"simulate", "--rate", "2000", "--duration", "3", "--listen", "127.0.0.1:0",
                    "--write-token-file", dir_ + "/token", "--allowed-host", "daq.example"},
                   false);
  const std::string url = tool.url();
  ASSERT_EQ(0u, url.rfind("http://127.0.0.1:", 0)) << tool.err();
  const auto [host, port] = split_url(url);
  HttpClient client(host, port);
  const auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(std::string::npos,
            metrics->body.find("daqevstat_events_total{location=\"DAQ_EVSTAT\",base=\"EVSTAT\"}"));
  const std::string path = "/api/v1/properties/EVSTAT.STAT.EV.LOST.PERIOD";
  EXPECT_EQ(403, client.Put(path, R"({"value": 20})", "application/json")->status);
  const auto written = client.Put(path, {{"Authorization", "Bearer file-token-0123456789"}},
                                  R"({"value": 20})", "application/json");
  ASSERT_TRUE(written);
  EXPECT_EQ(200, written->status);
  EXPECT_EQ(R"({"name":"EVSTAT.STAT.EV.LOST.PERIOD","value":20})", written->body);
  // Host names: the one allowed, and no other.
  HttpClient named(host, port);
  named.set_host_header("DAQ.example:80");
  EXPECT_EQ(200, named.Get("/metrics")->status);
  named.set_host_header("other.example");
  EXPECT_EQ(421, named.Get("/metrics")->status);
  EXPECT_EQ(0, tool.wait()) << tool.err();
  // Nothing listens after the run.
  HttpClient after(host, port, std::chrono::milliseconds(1000));
  EXPECT_FALSE(after.Get("/metrics"));
}

TEST_F(ListenCommandTest, ShellServesOnIpv6Loopback) {
  ToolProcess tool(dir_, {"shell", "--listen", "[::1]:0", "--write-token", "tok-0123456789abcdef"},
                   true);
  const std::string url = tool.url();
  if (url.empty() && tool.err().find("cannot listen") != std::string::npos) {
    GTEST_SKIP() << "no IPv6 loopback here: " << tool.err();
  }
  ASSERT_EQ(0u, url.rfind("http://[::1]:", 0)) << tool.err();
  const auto [host, port] = split_url(url);
  HttpClient client(host, port);
  const auto on = client.Put("/api/v1/properties/EVSTAT.STAT.ON",
                             {{"Authorization", "Bearer tok-0123456789abcdef"}}, R"({"value": 0})",
                             "application/json");
  ASSERT_TRUE(on);
  EXPECT_EQ(200, on->status);
  tool.send("get EVSTAT.STAT.ON\nquit\n");
  tool.close_input();
  EXPECT_EQ(0, tool.wait()) << tool.err();
  EXPECT_NE(std::string::npos, read_file(dir_ + "/out").find("EVSTAT.STAT.ON = 0"));
}

TEST_F(ListenCommandTest, ShellEndsOnSigtermWhileServing) {
  // The HTTP threads leave the signal to the thread reading commands, whose
  // blocked read it ends.
  for (int run = 0; run < 3; ++run) {
    // The URL of the run before must not be taken for this run's.
    std::remove((dir_ + "/err").c_str());
    ToolProcess tool(dir_, {"shell", "--listen", "127.0.0.1:0"}, true);
    const std::string url = tool.url();
    ASSERT_FALSE(url.empty()) << tool.err();
    const auto [host, port] = split_url(url);
    HttpClient client(host, port);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics) << metrics.error() << " " << tool.err();
    tool.terminate();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, tool.wait()) << tool.err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(ListenCommandTest, BadListenOptionsAreUsageErrorsAndUnusableOnesFail) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  std::ofstream(dir_ + "/empty") << "\n";
  std::ofstream(dir_ + "/short") << "fifteen-chars-x\n";
  ASSERT_EQ(0, ::mkfifo((dir_ + "/fifo").c_str(), 0600));
  const std::vector<Case> cases = {
      {{"simulate", "--write-token", "t"}, 2},
      {{"shell", "--write-token-file", "f"}, 2},
      {{"simulate", "--listen", "::1:80"}, 2},
      {{"simulate", "--listen", "70000"}, 2},
      {{"simulate", "--listen", ""}, 2},
      {{"simulate", "--listen", "0", "--write-token", "a b"}, 2},
      {{"simulate", "--listen", "0", "--write-token", "t", "--write-token-file", "f"}, 2},
      {{"simulate", "--listen", "0", "--write-token-file", dir_ + "/missing"}, 1},
      {{"simulate", "--listen", "0", "--write-token-file", dir_ + "/empty"}, 1},
      {{"simulate", "--listen", "0", "--write-token", "fifteen-chars-x"}, 2},
      {{"simulate", "--listen", "0", "--write-token-file", dir_ + "/short"}, 1},
      {{"simulate", "--listen", "0", "--write-token-file", dir_ + "/fifo"}, 1},
      {{"simulate", "--listen", "0", "--write-token-file", "/dev/zero"}, 1},
      {{"simulate", "--allowed-host", "example.org"}, 2},
      {{"simulate", "--listen", "0", "--allowed-host", "a b"}, 2},
      {{"simulate", "--listen", "192.0.2.1:0", "--duration", "1"}, 1},  // not this machine's
  };
  for (const Case& k : cases) {
    ToolProcess tool(dir_, k.args, false);
    EXPECT_EQ(k.exit_code, tool.wait()) << k.args.back() << ": " << tool.err();
    EXPECT_NE(std::string::npos, tool.err().find("daqevstat: ")) << tool.err();
  }
}

}  // namespace
