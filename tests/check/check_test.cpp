// The workspace check in-process: small workspaces written with the test support, checked
// by CheckWorkspace itself, and the kinds and severities of what it finds.
#include "check/check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Json = nlohmann::ordered_json;

std::vector<std::string> KindsOf(const CheckReport& report, Severity severity) {
  std::vector<std::string> kinds;
  for (const Finding& finding : report.findings) {
    if (finding.severity == severity) kinds.push_back(finding.kind);
  }
  return kinds;
}

// CheckWorkspace reads ./config.json and the folders it names relative to the current
// folder, so each check runs from inside its workspace; the folder the test started in is
// restored even when an assertion ends the test early.
class CheckWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override { start_ = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(start_); }

  CheckReport CheckIn(const test_support::TempWorkspace& ws) const {
    std::filesystem::current_path(ws.path());
    CheckReport report = CheckWorkspace({}, {}, 1);
    std::filesystem::current_path(start_);
    return report;
  }

  std::filesystem::path start_;
};

// Two layers of two elements each, 4 x 4 like the canvas, and whatever `change` adds.
void WriteWorkspace(const test_support::TempWorkspace& ws,
                    const std::function<void(const test_support::TempWorkspace&, Json&)>& change) {
  Json config = test_support::BaseConfig();
  for (const char* layer : {"a", "b"}) {
    config["layers"].push_back(test_support::Layer(layer));
    test_support::AddSolid(ws, std::string("layers/") + layer + "/x.png", 200, 40, 40);
    test_support::AddSolid(ws, std::string("layers/") + layer + "/y.png", 40, 200, 40);
  }
  change(ws, config);
  ws.WriteConfig(config.dump());
}

TEST_F(CheckWorkspaceTest, ACleanWorkspaceGivesFactsAloneAndLeavesTheFolderAsItWas) {
  test_support::TempWorkspace ws;
  WriteWorkspace(ws, [](const test_support::TempWorkspace&, Json&) {});
  const CheckReport report = CheckIn(ws);
  EXPECT_FALSE(report.HasErrors());
  EXPECT_EQ(report.elements, 4u);
  EXPECT_EQ(report.decoded, 4u);
  EXPECT_THAT(KindsOf(report, Severity::kError), ElementsAre());
  EXPECT_THAT(KindsOf(report, Severity::kWarning), ElementsAre());
  EXPECT_THAT(KindsOf(report, Severity::kFact), ElementsAre("workspace", "decoded", "odds", "odds",
                                                            "maximum-count", "different-artworks"));
  EXPECT_THAT(ws.List(""), ElementsAre("config.json", "layers"));  // no output folder made
}

TEST_F(CheckWorkspaceTest, NamesEachFaultWithItsKindAndSeverity) {
  struct Case {
    const char* name;
    std::function<void(const test_support::TempWorkspace&, Json&)> change;
    std::vector<std::string> errors, warnings;
    std::string subject;  // of the first error, or else of the first warning
  };
  const std::vector<Case> cases = {
      {"a layer folder missing",
       [](const test_support::TempWorkspace&, Json& config) {
         config["layers"].push_back(test_support::Layer("gone"));
       },
       {"layer-unlistable"},
       {},
       "./layers/gone"},
      {"a rule naming an element no layer has",
       [](const test_support::TempWorkspace&, Json& config) {
         config["rules"] = Json::parse(R"([{"if": {"a": "x"}, "never": {"b": "dragon"}}])");
       },
       {"rules"},
       {},
       "rules"},
      {"a rule leaving no artwork",
       [](const test_support::TempWorkspace&, Json& config) {
         config["rules"] = Json::parse(R"([{"never": {"a": "x"}}, {"never": {"a": "y"}}])");
       },
       {"rules"},
       {},
       "rules"},
      {"a damaged still in the output folder",
       [](const test_support::TempWorkspace& ws, Json&) {
         ws.WriteFile("out/images/art-1.png", "not a picture");
       },
       {},
       {"collection-bad-picture"},
       "./out/images/art-1.png"},
      {"a still without its document under metadata export",
       [](const test_support::TempWorkspace& ws, Json& config) {
         config["Metadata"] = {{"export", true}, {"network", "eth"}};
         test_support::AddSolid(ws, "out/images/art-1.png", 1, 2, 3);
       },
       {},
       {"collection-missing-file"},
       "./out/json/art-1.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    WriteWorkspace(ws, c.change);
    const CheckReport report = CheckIn(ws);
    EXPECT_EQ(report.HasErrors(), !c.errors.empty());
    EXPECT_THAT(KindsOf(report, Severity::kError), ElementsAreArray(c.errors));
    EXPECT_THAT(KindsOf(report, Severity::kWarning), ElementsAreArray(c.warnings));
    for (const Finding& finding : report.findings) {
      if (finding.severity != Severity::kFact) {
        EXPECT_EQ(finding.subject, c.subject) << finding.message;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace tessellor
