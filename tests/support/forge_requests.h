#pragma once
// Helpers shared by the tests of the hosting clients.

#include <ostream>
#include <string>
#include <vector>

#include "atlassian/http_client.h"
#include "support/fake_service.h"

namespace tarnbeck::atlassian {
// Readable client failures in test messages; defined beside the request layer's tests.
void PrintTo(const ClientError& error, std::ostream* out);
}  // namespace tarnbeck::atlassian

namespace tarnbeck::test {

// "METHOD target" of every request the service saw, in order.
inline std::vector<std::string> request_targets(const FakeService& service) {
  std::vector<std::string> seen;
  for (const RecordedRequest& request : service.requests()) seen.push_back(request.method + " " + request.target);
  return seen;
}

}  // namespace tarnbeck::test
