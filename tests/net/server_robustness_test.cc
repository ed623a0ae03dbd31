// The server's own life and its limits: start and stop in any order, a
// failing handler, limits at the ends of their types, and a client that
// waits for "100 Continue" before it sends a body.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "raw_client.h"

namespace daqnet::testing {
namespace {

Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

class ServerLifetimeTest : public ServedLocation {};

TEST_F(ServerLifetimeTest, StartAndStopInAnyOrderLeaveNothingRunning) {
  HttpServerOptions options;
  options.write_token = kToken;
  { HttpServer never_started({&location_}, options); }
  {
    HttpServer stopped_first({&location_}, options);
    stopped_first.stop();
    EXPECT_THROW(stopped_first.start(), std::logic_error);
    stopped_first.stop();
  }
  {
    HttpServer twice({&location_}, options);
    twice.start();
    EXPECT_THROW(twice.start(), std::logic_error);
    twice.stop();
    twice.stop();
    EXPECT_THROW(twice.start(), std::logic_error);
  }
  {
    HttpServer first({&location_}, options);
    first.start();
    options.port = first.port();
    HttpServer taken({&location_}, options);
    EXPECT_THROW(taken.start(), std::runtime_error);
    // The one that could not bind stops cleanly, the other serves on.
    taken.stop();
    HttpClient c("127.0.0.1", first.port());
    const auto result = c.Get("/api/v1/properties/EVSTAT.STAT.ON");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(200, result->status);
  }
}

TEST_F(ServerLifetimeTest, AFailingWriteHookEndsOneRequestAndNothingElse) {
  HttpServerOptions options;
  int calls = 0;
  options.before_write = [&calls](const std::string&, const std::string&) {
    if (++calls % 2 == 1) throw std::runtime_error("settings not saved");
    throw std::bad_alloc();
  };
  serve(options);
  for (int i = 0; i < 2; ++i) {
    auto c = client();
    const auto put = c->Put("/api/v1/properties/EVSTAT.STAT.EV.LOST.PERIOD", bearer(kToken),
                            R"({"value": 30})", "application/json");
    ASSERT_TRUE(put) << put.error();
    EXPECT_EQ(500, put->status);
    EXPECT_TRUE(body_of(put).at("error").is_string());
  }
  EXPECT_EQ(2, calls);
  EXPECT_EQ(15, read_int("EVSTAT.STAT.EV.LOST.PERIOD"));
  const auto after = client()->Get("/api/v1/properties/EVSTAT.STAT.ON");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(200, after->status);
}

TEST_F(ServerLifetimeTest, LimitsAtTheEndsOfTheirTypesMeanNoLimit) {
  HttpServerOptions options;
  options.read_timeout = milliseconds::max();
  options.write_timeout = milliseconds::max();
  options.request_deadline = milliseconds::max();
  options.keep_alive_timeout = milliseconds::max();
  options.keep_alive_requests = std::numeric_limits<std::size_t>::max();
  options.max_header_bytes = std::size_t{1} << 32;
  options.max_body_bytes = std::numeric_limits<std::size_t>::max();
  serve(options);
  auto c = client();
  const auto got = c->Get("/api/v1/properties/EVSTAT.STAT.ON");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(200, got->status);
  const auto put = c->Put("/api/v1/properties/EVSTAT.STAT.EV.LOST.PERIOD", bearer(kToken),
                          R"({"value": 30})", "application/json");
  ASSERT_TRUE(put) << put.error();
  EXPECT_EQ(200, put->status);
  EXPECT_EQ(30, read_int("EVSTAT.STAT.EV.LOST.PERIOD"));
}

class ExpectContinueTest : public ServedLocation {
 protected:
  void SetUp() override {
    ServedLocation::SetUp();
    serve();
  }

  static std::string put_head(const std::string& headers) {
    return "PUT /api/v1/properties/EVSTAT.STAT.EV.LOST.PERIOD HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Expect: 100-continue\r\nConnection: close\r\n" +
           headers + "\r\n";
  }
};

const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

TEST_F(ExpectContinueTest, AWriteThatWouldBeTakenHearsContinueBeforeItsBody) {
  const std::string auth = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  struct Case {
    std::string head;
    std::string body;
    int period;
  };
  for (const Case& k : std::vector<Case>{
           {put_head(auth + "Content-Length: 13\r\n"), R"({"value": 31})", 31},
           {put_head(auth + "Transfer-Encoding: chunked\r\n"), "d\r\n{\"value\": 32}\r\n0\r\n\r\n",
            32},
       }) {
    RawClient raw(http_->port());
    ASSERT_TRUE(raw.send(k.head));
    bool closed = false;
    EXPECT_EQ(kContinue, raw.receive_until("\r\n\r\n", milliseconds(3000), &closed)) << k.head;
    ASSERT_TRUE(raw.send(k.body));
    const std::string answer = raw.receive(milliseconds(3000), &closed);
    EXPECT_EQ(200, status_of(answer)) << answer;
    EXPECT_TRUE(closed);
    EXPECT_EQ(k.period, read_int("EVSTAT.STAT.EV.LOST.PERIOD"));
  }
  // An HTTP/1.0 client may not know an interim answer: it gets none.
  RawClient old(http_->port());
  ASSERT_TRUE(old.send(
      "PUT /api/v1/properties/EVSTAT.STAT.EV.LOST.PERIOD HTTP/1.0\r\nExpect: 100-continue\r\n" +
      auth + "Content-Length: 13\r\n\r\n{\"value\": 33}"));
  bool closed = false;
  const std::string answer = old.receive(milliseconds(3000), &closed);
  EXPECT_EQ(200, status_of(answer)) << answer;
  EXPECT_EQ(33, read_int("EVSTAT.STAT.EV.LOST.PERIOD"));
}

TEST_F(ExpectContinueTest, ARefusedWriteHearsItsStatusAtOnceAndTheConnectionCloses) {
  const std::string auth = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  const std::string wrong = "Authorization: Bearer wrong-token-wrong-token\r\n";
  struct Case {
    std::string head;
    int status;
    const char* from;
  };
  std::vector<Case> cases{
      {put_head(wrong + "Content-Length: 13\r\n"), 403, "127.0.0.1"},
      {put_head("Content-Length: 13\r\n"), 403, "127.0.0.1"},
      {put_head(auth + "Content-Length: 5000\r\n"), 413, "127.0.0.1"},
      {put_head(auth + "Content-Length: 13\r\nContent-Encoding: gzip\r\n"), 415, "127.0.0.1"},
      {put_head(auth + "Content-Length: 13\r\nTransfer-Encoding: chunked\r\n"), 400, "127.0.0.1"},
      {"PUT /api/v1/properties/EVSTAT.STAT.EV.LOST.PERIOD HTTP/1.1\r\nHost: attacker.example\r\n"
       "Expect: 100-continue\r\n" +
           auth + "Content-Length: 13\r\n\r\n",
       421, "127.0.0.1"},
  };
  // Wrong tokens from one address until it is throttled: then even the
  // right one is refused before its body.
  for (int i = 0; i < 5; ++i)
    cases.push_back({put_head(wrong + "Content-Length: 13\r\n"), 403, "127.0.0.9"});
  cases.push_back({put_head(auth + "Content-Length: 13\r\n"), 429, "127.0.0.9"});
  for (const Case& k : cases) {
    RawClient raw(http_->port(), k.from);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send(k.head));
    bool closed = false;
    const std::string answer = raw.receive(milliseconds(3000), &closed);
    EXPECT_EQ(k.status, status_of(answer)) << k.head << "\n" << answer;
    EXPECT_EQ(std::string::npos, answer.find("100 Continue")) << k.head;
    EXPECT_TRUE(closed) << k.head;
  }
  EXPECT_EQ(15, read_int("EVSTAT.STAT.EV.LOST.PERIOD"));
}

}  // namespace
}  // namespace daqnet::testing
