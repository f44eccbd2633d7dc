/*
 * Turns failures into the JSON that a call is rejected with. A domain kind becomes a CommandError,
 * the record becomes an ordered object, and the object's text goes to call.reject. Successful
 * values pass through the strict writer, which throws on invalid UTF-8, while rejections replace
 * the broken bytes, so a failure can still be reported.
 */
#include "app/command_error.h"

#include <utility>

namespace tarnbeck::app {

CommandError to_command_error(domain::ErrorKind kind) {
  std::string message = domain::error_message(kind);
  return CommandError{domain::error_code(kind.code()), std::move(message), kind.credential_request()};
}

nlohmann::ordered_json command_error_to_json(const CommandError& error) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["code"] = error.code;
  object["message"] = error.message;
  if (const auto& request = error.credential_request) {
    using Saving = domain::CredentialRequest::Saving;
    object["host"] = request->host;
    object["save"] = request->saving == Saving::available  ? "available"
                     : request->saving == Saving::noHelper ? "noHelper"
                                                           : "never";
  }
  return object;
}

std::string write_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

void reject_with_text(Invocation& call, std::string_view text) {
  call.reject(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void reject_with_error(Invocation& call, const CommandError& error) {
  // Carried texts come from outside (git, services); a broken byte there must not cost the
  // interface the code, so it becomes U+FFFD instead of failing the answer.
  call.reject(command_error_to_json(error).dump(-1, ' ', false,
                                                nlohmann::ordered_json::error_handler_t::replace));
}

void respond_string_result(Invocation& call, const std::expected<std::string, CommandError>& result) {
  if (!result) {
    reject_with_error(call, result.error());
    return;
  }
  std::string text;
  try {
    text = write_json(nlohmann::ordered_json(*result));
  } catch (const nlohmann::json::exception& failure) {
    reject_with_text(call, failure.what());
    return;
  }
  // Resolving stays outside the try, so an exception from it cannot be taken for a writer failure
  // and answered a second time.
  call.resolve(std::move(text));
}

}  // namespace tarnbeck::app
