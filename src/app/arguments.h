#pragma once
// Reading a command's arguments and answering its call.
//
// A command body is a plain function of its arguments. `spawn_command` reads them in the
// declared order on the task runtime (the first failure rejects the call with a plain text and
// the body never runs), runs the body and answers exactly once:
//
//   void open_graph(std::unique_ptr<Invocation> call) {
//     spawn_command(std::move(call),
//                   with(service<application::GraphService>("graphs"),
//                        arg<std::string>("path"), arg<GraphModeDto>("mode")),
//                   [](application::GraphService& graphs, std::string path, GraphModeDto mode)
//                       -> std::expected<GraphSummaryDto, domain::ErrorKind> {
//                     ...
//                   });
//   }
//
// Value arguments come from the argument object under their camelCase key: bool, integers
// (range-checked), double, std::string, std::optional<T> (missing or null gives none),
// std::vector<T>, nlohmann::json, and any type with a from_json (a record DTO). Services are the
// managed state of their type, looked up by type; the body receives a reference. `shell_handle()`
// gives the body the Shell (events, windows).
//
// The body may return void (answers null), a value, std::expected<T, domain::ErrorKind> or
// std::expected<void, domain::ErrorKind> (CommandError in place of ErrorKind works too).
// Values are written with to_json; write it for nlohmann::ordered_json to keep member order.
// A value the JSON writer refuses (invalid UTF-8) and an exception thrown by the body become
// plain-text rejections.
//
// `run_command` does the same on the calling thread (the inline commands).

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_error.h"
#include "app/shell.h"
#include "app/task_runtime.h"
#include "domain/error_kind.h"

namespace tarnbeck::app {

// Shell-level rejection texts; plain, without code.
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail);
std::string missing_state_text(std::string_view command, std::string_view parameter);
std::string internal_failure_text(std::string_view command, std::string_view detail);

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_expected : std::false_type {};
template <class T, class E> struct is_expected<std::expected<T, E>> : std::true_type {};

// Decodes one JSON value; the error is a short description of what was expected.
template <class T>
std::expected<T, std::string> decode_value(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected("booléen attendu");
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!value.is_number_integer()) return std::unexpected("entier attendu");
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected("entier hors limites");
      }
      return static_cast<T>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (number > 0 &&
         static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return std::unexpected("entier hors limites");
    }
    return static_cast<T>(number);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return std::unexpected("nombre attendu");
    return value.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected("texte attendu");
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (is_optional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = decode_value<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_array()) return std::unexpected("liste attendue");
    T items;
    items.reserve(value.size());
    for (const auto& element : value) {
      auto item = decode_value<typename T::value_type>(element);
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
    }
    return items;
  } else {
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& failure) {
      return std::unexpected(failure.what());
    }
  }
}

// Writes a result value as JSON text; throws nlohmann::json::exception when the writer refuses.
template <class T>
std::string encode_value(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return write_json(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } else if constexpr (is_optional<T>::value) {
    return value ? encode_value(*value) : std::string("null");
  } else if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
    return write_json(nlohmann::ordered_json(value));
  } else {
    return encode_value(nlohmann::json(value));
  }
}

inline void reject_failure(Invocation& call, const domain::ErrorKind& kind) {
  reject_with_error(call, to_command_error(kind));
}
inline void reject_failure(Invocation& call, const CommandError& error) {
  reject_with_error(call, error);
}

template <class T>
void resolve_value(Invocation& call, const T& value) {
  std::string text;
  try {
    text = encode_value(value);
  } catch (const nlohmann::json::exception& failure) {
    reject_with_text(call, failure.what());
    return;
  }
  call.resolve(std::move(text));
}

}  // namespace detail

// A value argument read from the argument object under `key`.
template <class T>
struct Arg {
  using value_type = T;
  std::string_view key;

  std::expected<T, std::string> read(Invocation& call) const {
    const nlohmann::json& arguments = call.arguments();
    const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
    if (found == arguments.end()) {
      if constexpr (detail::is_optional<T>::value) {
        return T{};
      } else {
        return std::unexpected(missing_argument_text(call.name(), key));
      }
    }
    auto value = detail::decode_value<T>(*found);
    if (!value) return std::unexpected(invalid_argument_text(call.name(), key, value.error()));
    return value;
  }
  static T&& pass(T& value) { return std::move(value); }
};

// A managed service found by its type; `parameter` names it in the missing-state text.
template <class T>
struct Service {
  using value_type = std::shared_ptr<T>;
  std::string_view parameter;

  std::expected<value_type, std::string> read(Invocation& call) const {
    auto found = call.shell().state().template get<T>();
    if (!found) return std::unexpected(missing_state_text(call.name(), parameter));
    return found;
  }
  static T& pass(value_type& value) { return *value; }
};

struct ShellHandle {
  using value_type = Shell*;
  std::expected<Shell*, std::string> read(Invocation& call) const { return &call.shell(); }
  static Shell& pass(Shell* shell) { return *shell; }
};

template <class T>
Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}
template <class T>
Service<T> service(std::string_view parameter) {
  return Service<T>{parameter};
}
inline ShellHandle shell_handle() { return {}; }

template <class... Params>
std::tuple<Params...> with(Params... params) {
  return std::tuple<Params...>(std::move(params)...);
}

// Answers `call` with a body's result (see the top of this file for the accepted types).
template <class R>
void answer(Invocation& call, R&& result) {
  using Result = std::remove_cvref_t<R>;
  if constexpr (detail::is_expected<Result>::value) {
    if (!result) {
      detail::reject_failure(call, result.error());
    } else if constexpr (std::is_void_v<typename Result::value_type>) {
      call.resolve("null");
    } else {
      detail::resolve_value(call, *result);
    }
  } else {
    detail::resolve_value(call, result);
  }
}

// Reads the arguments in order and runs the body on this thread; answers exactly once.
template <class... Params, class Body>
void run_command(Invocation& call, const std::tuple<Params...>& params, Body&& body) {
  try {
    std::tuple<std::optional<typename Params::value_type>...> values;
    std::string failure;
    const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
      const auto read_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        auto value = std::get<N>(params).read(call);
        if (!value) {
          failure = std::move(value.error());
          return false;
        }
        std::get<N>(values).emplace(std::move(*value));
        return true;
      };
      (void)read_one;  // unused when the command takes nothing
      return (true && ... && read_one(std::integral_constant<std::size_t, I>{}));
    }(std::index_sequence_for<Params...>{});
    if (!complete) {
      reject_with_text(call, failure);
      return;
    }
    std::apply(
        [&](auto&... slots) {
          using R = decltype(std::invoke(body, Params::pass(*slots)...));
          if constexpr (std::is_void_v<R>) {
            std::invoke(body, Params::pass(*slots)...);
            call.resolve("null");
          } else {
            answer(call, std::invoke(body, Params::pass(*slots)...));
          }
        },
        values);
  } catch (const std::exception& thrown) {
    reject_with_text(call, internal_failure_text(call.name(), thrown.what()));
  } catch (...) {
    reject_with_text(call, internal_failure_text(call.name(), "exception inconnue"));
  }
}

// Moves the call into a task on the runtime, where it is read, run and answered.
template <class... Params, class Body>
void spawn_command(std::unique_ptr<Invocation> call, std::tuple<Params...> params, Body body,
                   TaskRuntime& runtime = TaskRuntime::global()) {
  runtime.spawn([call = std::move(call), params = std::move(params), body = std::move(body)]() mutable {
    run_command(*call, params, body);
  });
}

}  // namespace tarnbeck::app
