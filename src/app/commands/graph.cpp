/*
 * Answers the four commit graph requests. Each body checks its arguments, obtains a graph from
 * GraphService, derives the view for the requested mode and hands both to a domain function that
 * shapes the answer. open_graph goes straight to load_graph, while the other three go through
 * cached_view and load only when the service holds no graph for the path. A failure at any step
 * ends the command with its ErrorKind. A malformed mode is rejected earlier, by an exception from
 * from_json.
 */
#include "app/commands/graph.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "application/graph_service.h"
#include "domain/checks.h"
#include "domain/graph_layout.h"
#include "domain/graph_rows.h"
#include "domain/text.h"

namespace tarnbeck::app {
namespace commands {

// A result that is JSON text already: pages are written straight to text.
struct JsonText {
  // Must already be complete JSON, since encode_value passes it on without checking or escaping.
  std::string text;
};

}  // namespace commands

// The commands namespace is closed around this because an explicit specialization has to stand in
// a namespace enclosing the template's own. It also has to come after JsonText is defined and
// before graph_rows, whose result type would otherwise use the general template.
template <>
std::string detail::encode_value<commands::JsonText>(const commands::JsonText& value) {
  // Encoding the text as an ordinary JSON string would quote and escape it, and the receiver would
  // get a string instead of the page.
  return value.text;
}

namespace commands {

using application::GraphService;
using domain::ErrorKind;
using nlohmann::ordered_json;

// Assigns dto.mode only once the kind is recognised. A "branch" key beside the kind "all" is
// ignored.
void from_json(const nlohmann::json& json, GraphModeDto& dto) {
  // at() would throw on a non-object too; testing first gives a message that names the expected
  // shape.
  if (!json.is_object()) {
    throw nlohmann::json::type_error::create(302, "mode attendu sous forme d'objet", &json);
  }
  // A missing "kind" makes at() throw and a non-string one makes get_ref throw, so {} and {"kind":
  // 3} both end as JSON exceptions.
  const std::string& kind = json.at("kind").get_ref<const std::string&>();
  if (kind == "all") {
    dto.mode = domain::GraphMode::all();
  } else if (kind == "branch") {
    dto.mode = domain::GraphMode::of_branch(json.at("branch").get_ref<const std::string&>());
  } else {
    throw nlohmann::json::other_error::create(501, "mode inconnu : " + kind, &json);
  }
}

namespace {

using Graph = std::shared_ptr<const domain::CommitGraph>;
using View = std::shared_ptr<const domain::GraphView>;

// Trimming serves the test only: "  " is refused, but " /a" passes and goes on with its space.
[[nodiscard]] std::expected<void, ErrorKind> check_path(const std::string& path) {
  if (domain::trim_white_space(path).empty()) return std::unexpected(ErrorKind::invalidPath);
  return {};
}

// The graph the last open left in the cache, loaded only when there is none; then its view.
[[nodiscard]] std::expected<std::pair<Graph, View>, ErrorKind> cached_view(
    GraphService& graphs, const std::string& path, const domain::GraphMode& mode) {
  // Holding the shared pointer keeps this graph alive until the command ends, whatever the service
  // does with its cache meanwhile.
  Graph graph = graphs.find_cached_graph(path);
  if (!graph) {
    auto loaded = graphs.load_graph(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    graph = std::move(*loaded);
  }
  auto view = domain::graph_view(*graph, mode);
  if (!view) return std::unexpected(std::move(view.error()));
  // The graph travels with the view derived from it, because the domain functions need the
  // matching pair.
  return std::pair{std::move(graph), std::move(*view)};
}

}  // namespace

void open_graph(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<GraphService>("graphs"), arg<std::string>("path"), arg<GraphModeDto>("mode")),
      [](GraphService& graphs, const std::string& path,
         const GraphModeDto& mode) -> std::expected<ordered_json, ErrorKind> {
        if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
        // Loads without looking for a cached graph first, unlike the other commands.
        auto graph = graphs.load_graph(path);
        if (!graph) return std::unexpected(std::move(graph.error()));
        auto view = domain::graph_view(**graph, mode.mode);
        if (!view) return std::unexpected(std::move(view.error()));
        return domain::to_graph_summary_dto(domain::graph_summary(**graph, **view));
      });
}

void graph_rows(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<GraphService>("graphs"), arg<std::string>("path"), arg<GraphModeDto>("mode"),
           arg<std::uint64_t>("offset"), arg<std::uint64_t>("limit")),
      [](GraphService& graphs, const std::string& path, const GraphModeDto& mode,
         std::uint64_t offset, std::uint64_t limit) -> std::expected<JsonText, ErrorKind> {
        if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
        const auto opened = cached_view(graphs, path, mode.mode);
        if (!opened) return std::unexpected(opened.error());
        // The offset and limit pass through as received, so graph_rows_page decides what a range
        // beyond the last row gives.
        return JsonText{domain::graph_rows_page(*opened->first, *opened->second, offset, limit)};
      });
}

void search_commits(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call),
                with(service<GraphService>("graphs"), arg<std::string>("path"),
                     arg<GraphModeDto>("mode"), arg<std::string>("query")),
                [](GraphService& graphs, const std::string& path, const GraphModeDto& mode,
                   const std::string& query) -> std::expected<domain::CommitSearchDto, ErrorKind> {
                  if (auto checked = check_path(path); !checked)
                    return std::unexpected(checked.error());
                  const auto opened = cached_view(graphs, path, mode.mode);
                  if (!opened) return std::unexpected(opened.error());
                  // No rule is applied to the query here; an empty one reaches the search like any
                  // other.
                  return domain::commit_search_match(*opened->first, *opened->second, query);
                });
}

void locate_commit(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<GraphService>("graphs"), arg<std::string>("path"), arg<GraphModeDto>("mode"),
           arg<std::string>("commit")),
      [](GraphService& graphs, const std::string& path, const GraphModeDto& mode,
         const std::string& commit) -> std::expected<std::optional<std::uint32_t>, ErrorKind> {
        if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
        // Parsed before the graph is fetched, so a malformed id never costs a load.
        const auto id = domain::parse_commit_id(commit);
        if (!id) return std::unexpected(id.error());
        const auto opened = cached_view(graphs, path, mode.mode);
        if (!opened) return std::unexpected(opened.error());
        // An empty optional is a successful answer, distinct from the errors above.
        return domain::locate_row(*opened->first, *opened->second, *id);
      });
}

}  // namespace commands
}  // namespace tarnbeck::app
