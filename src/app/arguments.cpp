/*
 * Builds the plain French texts with which run_command rejects a call: an absent or undecodable
 * argument, an unregistered service, or an exception. Each text is a fixed sentence joined around
 * the names passed in, and no state is kept.
 */
#include "app/arguments.h"

namespace tarnbeck::app {
namespace {

// The views need to live only until the call ends, since the returned string owns its text.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

}  // namespace

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return concat({"argument manquant « ", key, " » pour la commande ", command});
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail) {
  return concat({"argument invalide « ", key, " » pour la commande ", command, " : ", detail});
}

std::string missing_state_text(std::string_view command, std::string_view parameter) {
  return concat({"état non enregistré « ", parameter, " » pour la commande ", command});
}

std::string internal_failure_text(std::string_view command, std::string_view detail) {
  return concat({"échec interne de la commande ", command, " : ", detail});
}

}  // namespace tarnbeck::app
