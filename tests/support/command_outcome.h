#pragma once
// The answer of one command as tests read it.

#include <string>

#include <nlohmann/json.hpp>

namespace tarnbeck::testing {

struct CommandOutcome {
  bool resolved = false;
  std::string text;

  nlohmann::json value() const { return nlohmann::json::parse(text); }
  // The error code of a command failure, "" for a success or a plain refusal.
  std::string code() const {
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return !resolved && parsed.is_object() ? parsed.value("code", "") : "";
  }
  std::string message() const { return nlohmann::json::parse(text).value("message", ""); }
};

}  // namespace tarnbeck::testing
