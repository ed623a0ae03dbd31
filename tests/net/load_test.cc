// Eight clients at once while events flow at 50 kHz: every reply is sound,
// and the event counts at the end are exactly the source's truth.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "daqevstat_http.h"
#include "http_client.h"
#include "tool/output/property_text.h"
#include "tool/simulate/simulated_server.h"

namespace {

using daqevstat::tool::remote_read;
using daqnet::testing::HttpClient;
using daqnet::testing::Result;

TEST(LoadTest, EightClientsWhileEventsFlowAtFiftyKilohertz) {
  constexpr int kClients = 8;
  constexpr int kRequestsEach = 40;
  daqevstat::tool::ServerOptions options;
  options.rate_hz = 50000;
  options.faults.loss = 0.01;
  options.faults.duplicate = 0.01;
  options.faults.seed = 7;
  daqevstat::tool::SimulatedServer server(options);
  daqnet::HttpServerOptions http_options;
  http_options.write_token = "load-token-0123456789";
  daqnet::HttpServer http({&server.location()}, http_options);
  http.start();
  server.start();

  std::atomic<int> failures{0};
  std::atomic<int> replies{0};
  std::vector<std::string> first_failure(kClients);
  std::vector<std::thread> clients;
  for (int id = 0; id < kClients; ++id) {
    clients.emplace_back([&, id] {
      HttpClient c("127.0.0.1", http.port(), std::chrono::milliseconds(20000));
      c.set_keep_alive(id % 2 == 0);  // half of them reuse their connection
      for (int i = 0; i < kRequestsEach; ++i) {
        const int kind = (i + id) % 5;
        // Pages and metrics are text; the rest JSON.
        const bool json = kind == 0 || kind == 2 || kind == 3;
        const Result result = [&] {
          switch (kind) {
            case 0:
              return c.Get("/api/v1/properties");
            case 1:
              return c.Get("/metrics");
            case 2:
              return c.Get("/api/v1/properties/EVSTAT.STAT.EV.TOTAL");
            case 3:
              return c.Put("/api/v1/properties/EVSTAT.STAT.EV.LOST.PERIOD",
                           {{"Authorization", "Bearer load-token-0123456789"}},
                           i % 2 == 0 ? R"({"value": 20})" : R"({"value": 15})",
                           "application/json");
            default:
              return c.Get("/");
          }
        }();
        const bool ok =
            result && result->status == 200 &&
            (!json || !nlohmann::json::parse(result->body, nullptr, false).is_discarded());
        if (ok) {
          replies.fetch_add(1);
        } else if (failures.fetch_add(1) == 0 || first_failure[id].empty()) {
          first_failure[id] =
              result ? std::to_string(result->status) + " " + result->body.substr(0, 200)
                     : "no reply: " + result.error();
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  http.stop();
  server.stop();

  std::string reasons;
  for (const std::string& reason : first_failure) {
    if (!reason.empty()) reasons += reason + "\n";
  }
  EXPECT_EQ(0, failures.load()) << reasons;
  EXPECT_EQ(kClients * kRequestsEach, replies.load());

  // The counts after the closing event against what the source did.
  const daqevstat::tool::InjectedCounts truth = server.injected();
  const EqData total = remote_read(server.location(), "EVSTAT.STAT.EV.TOTAL");
  const EqData lost = remote_read(server.location(), "EVSTAT.STAT.EV.LOST");
  ASSERT_EQ(0, total.error());
  EXPECT_GT(truth.delivered, 1000u);
  EXPECT_GT(truth.dropped, 0u);
  EXPECT_EQ(static_cast<long long>(truth.delivered - truth.duplicated), total.get_long());
  EXPECT_EQ(static_cast<long long>(truth.dropped), lost.get_long());
  EXPECT_EQ(0u, server.client_errors());
}

}  // namespace
