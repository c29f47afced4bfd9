#include "support/http_status.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(StatusText, NamesStandardStatusesAndNumbersTheRest) {
    const std::pair<long, const char*> cases[] = {
        {200, "200 OK"},          {404, "404 Not Found"},     {416, "416 Range Not Satisfiable"},
        {429, "429 Too Many Requests"}, {503, "503 Service Unavailable"}, {599, "599"},
        {0, "0"},                 {999, "999"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

}  // namespace
}  // namespace tarnwick
